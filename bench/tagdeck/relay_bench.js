// Tag-board relay cost: the round trip of 1 KB text messages sent at 1000 messages/s from a
// browser's WebSocket to an echoing board and back, through the real lv-service's relay against
// a direct connection to the same board, and the service's CPU while it relays. The board runs
// in a process of its own on 127.0.0.2, so that neither its work nor the client's counts as the
// service's.
// The two paths take turns, phase by phase, so a drift of the machine weighs on both alike.
// Goals: added p99 under 1 ms; relay CPU under 5% of one core.
//   node bench/tagdeck/relay_bench.js [path/to/lv-service] [--seconds 5] [--rounds 3] [--json FILE]
// (defaults: build/release/lv-service, 5 s a phase, 3 rounds; --json writes the summary rows for
// bench/run). Uses the packages in tests/node.
const { fork } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const { DEFAULT_BINARY, cpuSeconds, options, row, withTestPackages, writeRows } =
  require("../support/service_bench.js");

withTestPackages();
const { WebSocket, WebSocketServer } = require("ws");

const MESSAGE_SIZE = 1024;
const RATE = 1000; // messages per second
const WARM_UP_MESSAGES = 200; // sent before each phase's samples, not counted
const GOAL_ADDED_P99_MS = 1;
const GOAL_CPU_PERCENT = 5;

// The board: echoes every message as it came.
if (process.argv[2] === "--board") {
  const board = new WebSocketServer({ host: "127.0.0.2", port: 0, perMessageDeflate: false });
  board.on("connection", (socket) => {
    socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
  });
  board.on("listening", () => process.send(board.address().port));
  process.on("disconnect", () => process.exit(0));
  return;
}

const { ServiceProcess, freePort } = require("../../tests/support/service_process.js");

const USAGE = "usage: relay_bench.js [path/to/lv-service] [--seconds 5] [--rounds 3] [--json FILE]";
const positional = process.argv[2] && !process.argv[2].startsWith("--");
const binary = positional ? process.argv[2] : DEFAULT_BINARY;
const { seconds, rounds, json } =
  options({ seconds: 5, rounds: 3, json: "" }, USAGE, process.argv.slice(positional ? 3 : 2));

// Adds the CPU time `pid` spends in `work` to `total`, as {user, system}.
async function timeCpu(pid, total, work) {
  const before = cpuSeconds(pid);
  const result = await work();
  const after = cpuSeconds(pid);
  total.user += after.user - before.user;
  total.system += after.system - before.system;
  return result;
}

// The machine's CPU time so far, in ticks: all of it, the busy part and the part the hypervisor
// took (steal).
function machineTicks() {
  const [user, nice, system, idle, iowait, irq, softirq, steal] =
    fs.readFileSync("/proc/stat", "utf8").split("\n")[0].split(/\s+/).slice(1, 9).map(Number);
  const all = user + nice + system + idle + iowait + irq + softirq + steal;
  return { all, busy: all - idle - iowait - steal, steal };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

function open(url) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  return new Promise((resolve, reject) => {
    socket.once("open", () => resolve(socket));
    socket.once("error", reject);
  });
}

// Sends `count` messages at RATE on a fresh connection to `url`; resolves with the round trip
// of each in ms, in the order sent. Every message carries its number, padded to MESSAGE_SIZE.
async function roundTrips(url, count) {
  const socket = await open(url);
  const sentAt = new Array(count);
  const took = new Array(count);
  let received = 0;
  const done = new Promise((resolve, reject) => {
    socket.on("message", (data, isBinary) => {
      const arrived = nowMs();
      const number = Number(data.toString("latin1", 0, 10));
      if (isBinary || data.length !== MESSAGE_SIZE || took[number] !== undefined) {
        return reject(new Error(`message ${number} came back changed or twice`));
      }
      took[number] = arrived - sentAt[number];
      if (++received === count) resolve();
    });
    socket.once("close", () => reject(new Error(`${url} closed after ${received} of ${count} echoes`)));
  });
  const filler = "x".repeat(MESSAGE_SIZE - 10);
  const began = nowMs();
  let sent = 0;
  const pace = () => {
    const due = Math.min(count, Math.floor(((nowMs() - began) * RATE) / 1000) + 1);
    for (; sent < due; ++sent) {
      sentAt[sent] = nowMs();
      socket.send(String(sent).padStart(10, "0") + filler);
    }
    if (sent < count) setTimeout(pace, Math.max(0, began + (sent * 1000) / RATE - nowMs()));
  };
  pace();
  const limit = setTimeout(() => socket.terminate(), (count * 1000) / RATE + 10000);
  await done;
  clearTimeout(limit);
  socket.removeAllListeners("close");
  socket.close();
  return took;
}

async function main() {
  const board = fork(__filename, ["--board"], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
  const boardPort = await new Promise((resolve) => board.once("message", resolve));
  const relayPort = await freePort();
  class RelayService extends ServiceProcess {
    static async portArguments(port) {
      return ["--headless", "--port", String(port), "--relay-port", String(relayPort),
              "--board-port", String(boardPort)];
    }
  }
  const service = await RelayService.start(binary);
  try {
    const aimed = await service.get("/tagdeck_proxy_ip?target_ip=127.0.0.2");
    if (aimed.status !== 200) throw new Error(`/tagdeck_proxy_ip answered ${aimed.status}`);
    const measure = (url) => ({ url, latencies: [], time: 0, service: { user: 0, system: 0 },
                                 board: { user: 0, system: 0 } });
    const paths = { direct: measure(`ws://127.0.0.2:${boardPort}/`),
                    relay: measure(`ws://127.0.0.1:${relayPort}/`) };
    const samples = Number(seconds) * RATE;
    const machineBefore = machineTicks();
    for (let round = 0; round < Number(rounds); ++round) {
      for (const measured of Object.values(paths)) {
        const began = Date.now();
        // While the direct path runs the service has nothing to do: its CPU then is its idle.
        const took = await timeCpu(service.child.pid, measured.service, () =>
          timeCpu(board.pid, measured.board, () => roundTrips(measured.url, WARM_UP_MESSAGES + samples)));
        measured.time += (Date.now() - began) / 1000;
        measured.latencies.push(...took.slice(WARM_UP_MESSAGES));
      }
    }

    const machine = machineTicks();
    const ofMachine = (part) => ((100 * (machine[part] - machineBefore[part])) / (machine.all - machineBefore.all)).toFixed(1);
    const { direct, relay } = paths;
    for (const measured of [direct, relay]) measured.latencies.sort((a, b) => a - b);
    const p = (measured, n) => percentile(measured.latencies, n);
    const share = (measured, cpu, part) => (100 * cpu[part]) / measured.time; // % of one core
    const ms = (value) => `${value.toFixed(3)} ms`;
    const verdict = (met) => (met ? "met" : "NOT met");
    const addedP99 = p(relay, 99) - p(direct, 99);
    const relayUser = share(relay, relay.service, "user") - share(direct, direct.service, "user");
    const relaySystem = share(relay, relay.service, "system") - share(direct, direct.service, "system");
    const relayCpu = relayUser + relaySystem;
    const idle = share(direct, direct.service, "user") + share(direct, direct.service, "system");
    const boardCpu = share(relay, relay.board, "user") + share(relay, relay.board, "system");
    console.log(`round trip of ${MESSAGE_SIZE} B text at ${RATE}/s, ${rounds} x ${seconds} s on each path:`);
    console.log(`  direct to the board  p50 ${ms(p(direct, 50))}  p99 ${ms(p(direct, 99))}`);
    console.log(`  through the relay    p50 ${ms(p(relay, 50))}  p99 ${ms(p(relay, 99))}`);
    console.log(`  added by the relay   p50 ${ms(p(relay, 50) - p(direct, 50))}  p99 ${ms(addedP99)}` +
      `  (goal: p99 < ${GOAL_ADDED_P99_MS} ms: ${verdict(addedP99 < GOAL_ADDED_P99_MS)})`);
    console.log(`relay CPU: ${relayCpu.toFixed(2)}% of one core, ${relayUser.toFixed(2)}% user + ` +
      `${relaySystem.toFixed(2)}% system (the service's while relaying minus its ${idle.toFixed(2)}% ` +
      `idle)  (goal: < ${GOAL_CPU_PERCENT}%: ${verdict(relayCpu < GOAL_CPU_PERCENT)})`);
    console.log(`  for scale, the board's echo (Node ws, one hop each way) meanwhile: ${boardCpu.toFixed(2)}%`);
    console.log(`the machine meanwhile (${os.cpus().length} CPUs): ${ofMachine("busy")}% busy, ` +
      `${ofMachine("steal")}% taken by the hypervisor`);
    writeRows(json, [
      row("tag-board relay: p99 round trip", ms(p(relay, 99)), `${ms(p(direct, 99))} direct`,
          p(relay, 99) / p(direct, 99), `added < ${GOAL_ADDED_P99_MS} ms (${ms(addedP99)})`,
          addedP99 < GOAL_ADDED_P99_MS),
      row("tag-board relay: CPU", `${relayCpu.toFixed(1)}% of a core`, `${boardCpu.toFixed(1)}% the board's echo`,
          null, `< ${GOAL_CPU_PERCENT}%`, relayCpu < GOAL_CPU_PERCENT),
    ]);
  } finally {
    await service.stop();
    board.disconnect();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
