#!/usr/bin/env node
// Soak and churn: /lv clients connect, select the Quellmark unit, watch its preview and leave,
// over and over, against `lv-service --headless --simulate`; the service's memory, file
// descriptors and threads are sampled every 10 s. Descriptors and threads must come back to
// where they began, memory must have stopped growing, and every client must get its preview.
//   bench/soak/soak.js [--minutes 10] [--clients 200] [--binary build/release/lv-service]
// A quarter of the clients use HTTP long-polling, the rest WebSocket; half the clients end
// abruptly (their connections destroyed, no disconnect sent). Prints a row per sample, then
// baseline, peak and end of each figure with a verdict; exits 1 when something failed.
const { DEFAULT_BINARY, withTestPackages, resources, table, options } = require("../support/service_bench.js");

withTestPackages();

const http = require("node:http");
const net = require("node:net");
const { io } = require("socket.io-client");
const { ServiceProcess, until, pause } = require("../../tests/support/service_process.js");

const settings = options({ minutes: 10, clients: 200, binary: DEFAULT_BINARY },
  "usage: bench/soak/soak.js [--minutes N] [--clients N] [--binary PATH]");
const UNIT = "K47310-0001";
const AUTH = { Authorization: "Bearer soak-token" };
const SAMPLE_MS = 10000;
const STEP_LIMIT_MS = 20000; // for one step of a client's life (connect, select, first frame)
const SETTLE_LIMIT_MS = 90000; // for the service to let go of the last clients (ping time-out)
// What an idle service may keep above its baseline after the churn: heap the allocator keeps
// (with MALLOC_ARENA_MAX=1 it ends within this).
const RSS_SLACK_KIB = 16 * 1024;
// Growth over the second half of the churn that still counts as flat: memory held, not leaking.
const RSS_FLAT_KIB = 2 * 1024;

const totals = { lives: 0, polling: 0, abrupt: 0, previews: 0, frames: 0, failures: {} };
let connected = 0;

// A keep-alive agent whose connections can be cut at once, after which it opens none: a
// polling client ended so sends nothing more, as when its machine drops off the network.
class CuttableAgent extends http.Agent {
  cut() {
    this.dead = true;
    for (const pool of [this.sockets, this.freeSockets]) Object.values(pool).flat().forEach((s) => s.destroy());
  }

  createConnection(options, callback) {
    if (!this.dead) return super.createConnection(options, callback);
    const refused = new net.Socket();
    process.nextTick(() => refused.destroy(new Error("cut off")));
    return refused;
  }
}

const count = (text, part) => text.split(part).length - 1;

function fail(why) { totals.failures[why] = (totals.failures[why] || 0) + 1; }

// Resolves when `socket` gets `event`, rejects on a connection error or after the step limit.
function expect(socket, event) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event}`)), STEP_LIMIT_MS);
    socket.once(event, (payload) => { clearTimeout(timer); resolve(payload); });
    socket.once("connect_error", (error) => { clearTimeout(timer); reject(new Error(`connect_error ${error.message}`)); });
    socket.once("disconnect", (reason) => { clearTimeout(timer); reject(new Error(`disconnect ${reason}`)); });
  });
}

// One client's life: connect, select, a first preview frame, a while watching, then leave.
async function life(url, slot) {
  const polling = slot % 4 === 0;
  const abrupt = Math.random() < 0.5;
  // Its own agent, so that an abrupt end can destroy the polling client's connections.
  const agent = polling ? new CuttableAgent({ keepAlive: true }) : undefined;
  const socket = io(url + "/lv", { transports: [polling ? "polling" : "websocket"], reconnection: false,
    forceNew: true, agent, timeout: STEP_LIMIT_MS });
  let frames = 0;
  socket.on("frame", () => { frames += 1; totals.frames += 1; });
  // Any client's leaving deselects the unit for all; one still waiting for its preview selects again.
  socket.on("unit_deselected", () => { if (frames === 0) socket.emit("select_unit", { unit: UNIT }); });
  totals.lives += 1;
  if (polling) totals.polling += 1;
  try {
    await expect(socket, "connected");
    connected += 1;
    try {
      socket.emit("select_unit", { unit: UNIT });
      await expect(socket, "unit_selected");
      await until(() => frames > 0 || socket.disconnected, "a frame", STEP_LIMIT_MS);
      if (socket.disconnected) throw new Error("disconnect while waiting for a frame");
      totals.previews += 1;
      await pause(1000 + Math.random() * 4000);
    } finally {
      connected -= 1;
    }
  } catch (error) {
    fail(error.message.replace(/sid=\S+/, ""));
  }
  if (abrupt) {
    totals.abrupt += 1;
    socket.io.engine?.transport?.ws?._socket?.destroy();
    agent?.cut();
  } else {
    socket.disconnect();
    if (agent) setTimeout(() => agent.destroy(), 1000); // once its close packet is out
  }
}

async function churn(url, deadline) {
  const slot = async (index) => {
    await pause((index / settings.clients) * 2000); // spread the first connections over 2 s
    while (Date.now() < deadline) {
      await life(url, index);
      await pause(Math.random() * 500);
    }
  };
  await Promise.all(Array.from({ length: settings.clients }, (_, index) => slot(index)));
}

async function pingMs(service) {
  const began = Date.now();
  const answer = await service.get("/api/ping").catch(() => null);
  return answer?.ok ? Date.now() - began : "FAILED";
}

const mib = (kib) => (kib / 1024).toFixed(1);
const signedMib = (kib) => (kib >= 0 ? "+" : "") + mib(kib);

(async () => {
  const service = await ServiceProcess.start(settings.binary, ["--simulate"]);
  const pid = service.child.pid;
  const failures = [];
  try {
    const scan = await service.get("/scan_hardware", { headers: AUTH });
    if (!scan.ok) throw new Error(`the hardware scan answered ${scan.status}`);
    // A first client's whole life starts what the service keeps for good (the unit's threads,
    // the encoder), so that the baseline is the service idle after its first use.
    await life(service.url, 1);
    await pause(3000);
    const baseline = resources(pid);
    const samples = [{ ...baseline }];
    const rows = [["time s", "RSS MiB", "fds", "threads", "clients", "lives", "previews", "frames", "failures", "ping ms"]];
    const started = Date.now();
    const record = async () => {
      const now = resources(pid);
      samples.push(now);
      const failed = Object.values(totals.failures).reduce((sum, n) => sum + n, 0);
      rows.push([Math.round((Date.now() - started) / 1000), mib(now.rss_kib), now.fds, now.threads, connected,
        totals.lives, totals.previews, totals.frames, failed, await pingMs(service)]);
      console.log(table(rows, 9).split("\n").slice(rows.length === 2 ? 0 : -1).join("\n"));
    };
    console.log(`${settings.clients} /lv clients for ${settings.minutes} min against ${settings.binary} --simulate`
      + ` (pid ${pid}); baseline ${mib(baseline.rss_kib)} MiB, ${baseline.fds} fds, ${baseline.threads} threads`);
    const sampler = setInterval(record, SAMPLE_MS);
    await churn(service.url, started + settings.minutes * 60000);
    // A polling client that vanished between two polls holds no connection, and its session
    // ends by the ping time-out only; its disconnect then deselects the unit for all.
    const sessions = () => count(service.log, "/lv connected sid=") - count(service.log, "/lv disconnected sid=");
    const settled = await until(() => {
      const now = resources(pid);
      return now.fds <= baseline.fds && now.threads <= baseline.threads && sessions() === 0;
    }, "the service to let go of the clients", SETTLE_LIMIT_MS).then(() => true, () => false);
    if (!settled) failures.push(`${sessions()} /lv sessions still open after the churn`);
    clearInterval(sampler);
    await record();
    const end = samples[samples.length - 1];

    // The unit still works: selected, it previews, and no unit went to ERROR.
    const probe = await service.connect();
    probe.emit("select_unit", { unit: UNIT });
    let seen = "no status";
    const previewing = await until(async () => {
      const status = await (await service.get("/status")).json();
      seen = `${status.state ?? status.error_message}, ${probe.frames.length} frames`;
      return ["PREVIEW", "READY"].includes(status.state) && probe.frames.length > 0 && status.state;
    }, "the unit previewing after the churn", STEP_LIMIT_MS).catch(() => null);
    probe.close();
    const errors = service.log.split("\n").filter((line) => / to ERROR|:: ERROR ::/.test(line));

    const verdict = (name, base, peak, last, back) => {
      if (!back) failures.push(`${name} not back to its baseline`);
      return [name, base, peak, last, back ? "back" : "NOT BACK"];
    };
    const peak = (key) => Math.max(...samples.map((sample) => sample[key]));
    // Memory the allocator keeps stays flat; memory still growing at the end points to a leak.
    const half = samples[Math.floor(samples.length / 2)];
    const creep = end.rss_kib - half.rss_kib;
    const memory = end.rss_kib <= baseline.rss_kib + RSS_SLACK_KIB ? "back"
      : creep <= RSS_FLAT_KIB ? `held ${signedMib(end.rss_kib - baseline.rss_kib)}, flat` : "GROWING";
    if (memory === "GROWING") failures.push(`RSS still growing at the end (${signedMib(creep)} MiB over the second half)`);
    console.log("\n" + table([
      ["figure", "baseline", "peak", "end", "verdict"],
      ["RSS MiB", mib(baseline.rss_kib), mib(peak("rss_kib")), mib(end.rss_kib), memory],
      verdict("fds", baseline.fds, peak("fds"), end.fds, end.fds <= baseline.fds),
      verdict("threads", baseline.threads, peak("threads"), end.threads, end.threads <= baseline.threads),
    ]));
    console.log(`RSS over the second half of the churn: ${signedMib(creep)} MiB`);
    if (!previewing) failures.push(`the unit does not preview after the churn (${seen})`);
    if (errors.length) failures.push(`${errors.length} ERROR lines, the first: ${errors[0]}`);
    console.log(`\n${totals.lives} client lives (${totals.polling} polling, ${totals.abrupt} ended abruptly),`
      + ` ${totals.previews} got a preview, ${totals.frames} frames; after the churn the unit is ${previewing || seen}`);
    if (Object.keys(totals.failures).length) {
      console.log("client failures:", JSON.stringify(totals.failures));
      failures.push("clients not served");
    }
  } catch (error) {
    failures.push(error.message);
  }
  const exit = await service.stop();
  if (exit.code !== 0) failures.push(`the service ended with ${JSON.stringify(exit)}`);
  console.log(failures.length ? `\nFAIL: ${failures.join("; ")}` : "\nPASS: no crash, no unit in ERROR, descriptors and threads back, memory not growing");
  process.exit(failures.length ? 1 : 0);
})();
