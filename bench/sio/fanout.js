// Broadcast fan-out of our server against the reference Node server, both measured in
// this run by the same client processes (WebSocket transport).
//
//   node bench/sio/fanout.js <build>/examples/sio_fanout
//       [--seconds 10] [--json FILE]
//
// SERVER_CPUS=2 (or a list for taskset, e.g. 2,3) pins both servers to the same cores; ours
// then runs one I/O thread per core unless IO_THREADS says otherwise.
//
// Scenario a: 50 clients, 1 KB ticks in a loop for 10 s (--seconds). Scenario b: 10 clients, a
// 40 KB tick 10 times a second for 10 s. Prints deliveries/s inside the window, lost
// ticks, clients closed before the end, p50/p99 latency (send time in the payload), server
// CPU seconds and peak RSS, and each as a ratio to the reference; with --json, the summary
// rows for bench/run.
const { fork, spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const WORKERS = 10;
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;

// ---- worker: a share of the clients --------------------------------------------------
if (process.argv[2] === "worker") {
  const { io } = require("socket.io-client");
  let sockets = [];
  process.on("message", async (command) => {
    if (command.type === "connect") {
      sockets = Array.from({ length: command.count }, () =>
        io(command.url, { transports: ["websocket"], forceNew: true, reconnection: false }));
      await Promise.all(sockets.map((s) => new Promise((resolve) => s.once("connect", resolve))));
      process.send({ type: "connected" });
    } else if (command.type === "run") {
      const latencies = [];
      let received = 0, lost = 0, dropped = 0;
      const done = sockets.map((socket) => new Promise((resolve) => {
        let expected = 0;
        socket.on("tick", (tick) => {
          if (tick.seq !== expected) lost += tick.seq - expected;
          expected = tick.seq + 1;
          received++;
          latencies.push(nowUs() - tick.t);
        });
        let finished = false;
        socket.once("done", ({ sent }) => { finished = true; lost += sent - expected; resolve(); });
        socket.once("disconnect", () => { if (!finished) { dropped++; resolve(); } });
      }));
      if (command.starter) sockets[0].emit("start", command.scenario, command.seconds);
      await Promise.all(done);
      sockets.forEach((s) => s.close());
      process.send({ type: "result", received, lost, dropped, latencies });
    }
  });
  return;
}

// ---- driver ---------------------------------------------------------------------------
const { cpuSeconds, peakRssMb, row, writeRows, options, withTestPackages } = require("../support/service_bench.js");

withTestPackages();

const USAGE = "usage: fanout.js <path to sio_fanout> [--seconds 10] [--json FILE]";
const [ours] = process.argv.slice(2);
if (!ours || ours.startsWith("--")) throw new Error(USAGE);
const settings = options({ seconds: 10, json: "" }, USAGE, process.argv.slice(3));

const serverCpus = process.env.SERVER_CPUS;
const pinnedCores = serverCpus ? serverCpus.split(",").length : 0;

const started = []; // every server started, stopped at the end whatever happened

function startServer(command, args) {
  const pinned = serverCpus ? ["taskset", ["-c", serverCpus, command, ...args]] : [command, args];
  const child = spawn(...pinned, { stdio: ["ignore", "pipe", "inherit"] });
  started.push(child);
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening on (\d+)/.exec(out);
      if (match) resolve({ child, url: `http://127.0.0.1:${match[1]}` });
    });
    child.on("exit", (code) => reject(new Error(`${command} exited with ${code}`)));
  });
}

// CPU seconds (user + system) and peak resident memory of a process.
function usage(pid) {
  const { user, system } = cpuSeconds(pid);
  return { cpu: user + system, rssMb: peakRssMb(pid) };
}

const workers = Array.from({ length: WORKERS }, () => fork(__filename, ["worker"]));
const ask = (worker, command, reply) => new Promise((resolve) => {
  const listen = (message) => { if (message.type === reply) { worker.off("message", listen); resolve(message); } };
  worker.on("message", listen);
  worker.send(command);
});

async function measure(server, scenario, clients) {
  const share = clients / WORKERS;
  await Promise.all(workers.map((w) => ask(w, { type: "connect", url: server.url, count: share }, "connected")));
  const before = usage(server.child.pid);
  const results = await Promise.all(workers.map((w, i) =>
    ask(w, { type: "run", scenario, seconds: settings.seconds, starter: i === 0 }, "result")));
  const after = usage(server.child.pid);
  const latencies = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
  const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] / 1000;
  const received = results.reduce((n, r) => n + r.received, 0);
  const cpu = after.cpu - before.cpu;
  return {
    deliveriesPerS: received / settings.seconds,
    lost: results.reduce((n, r) => n + r.lost, 0),
    dropped: results.reduce((n, r) => n + r.dropped, 0), // clients the server closed before "done"
    p50: pick(0.5), p99: pick(0.99),
    cpu, cpuUsPerDelivery: (cpu * 1e6) / received, rssMb: after.rssMb,
  };
}

(async () => {
  const servers = {
    ours: await startServer(ours, ["--io-threads", process.env.IO_THREADS || String(pinnedCores || 2)]),
    node: await startServer(process.execPath, [path.join(__dirname, "reference_server.js")]),
  };
  const results = [];
  for (const [scenario, clients] of [["a", 50], ["b", 10]]) {
    const measured = {};
    for (const name of ["node", "ours"]) measured[name] = await measure(servers[name], scenario, clients);
    results.push({ scenario, clients, ...measured });
  }
  const fmt = (v) => (typeof v === "number" ? (Number.isInteger(v) ? String(v) : v.toFixed(2)) : v);
  // The goals, as bounds on ours/node; scenario b's rate is fixed, so only the flood's
  // deliveries have one. CPU is counted in 10 ms ticks: about 10 of them in scenario b.
  const goals = { p99: ["<=", 1], cpuUsPerDelivery: ["<=", 0.5], rssMb: ["<=", 0.5] };
  const floodGoals = { ...goals, deliveriesPerS: [">=", 2] };
  console.log(`servers on ${serverCpus ? `cores ${serverCpus}` : "any core"}; machine load ` +
    `${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} CPUs`);
  const units = { deliveriesPerS: "/s", p99: " ms", cpuUsPerDelivery: " µs", rssMb: " MB" };
  const words = { deliveriesPerS: "deliveries/s", p99: "p99 latency", cpuUsPerDelivery: "CPU per delivery",
                  rssMb: "peak RSS" };
  const summary = [];
  const cores = `${pinnedCores || "any"} core${pinnedCores === 1 ? "" : "s"}`;
  for (const { scenario, clients, node, ours: c } of results) {
    console.log(`\nscenario ${scenario} (${clients} clients)`);
    console.log(["metric", "ours", "node", "ours/node", "goal", "met"].map((s) => s.padEnd(18)).join(""));
    for (const key of ["deliveriesPerS", "lost", "dropped", "p50", "p99", "cpu", "cpuUsPerDelivery", "rssMb"]) {
      const ratio = node[key] ? c[key] / node[key] : NaN;
      const [op, bound] = (scenario === "a" ? floodGoals : goals)[key] || [];
      const goal = op ? `${op} ${bound}` : "";
      const met = op ? (op === ">=" ? ratio >= bound : ratio <= bound) ? "yes" : "no" : "";
      console.log([key, fmt(c[key]), fmt(node[key]), fmt(ratio), goal, met].map((s) => String(s).padEnd(18)).join(""));
      const measure = `broadcast ${scenario} (${clients} clients), ${cores}`;
      if (op) {
        const figure = (v) => `${key === "deliveriesPerS" ? Math.round(v) : fmt(v)}${units[key]}`;
        summary.push(row(`${measure}: ${words[key]}`, figure(c[key]), `${figure(node[key])} Node`, ratio, goal, met === "yes"));
      } else if (key === "lost") {
        const lost = (r) => `${r.lost}${r.dropped ? `, ${r.dropped} clients dropped` : ""}`;
        summary.push(row(`${measure}: lost ticks`, lost(c), `${lost(node)} Node`, null, "0",
                         c.lost === 0 && c.dropped === 0));
      }
    }
  }
  writeRows(settings.json, summary);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
}).finally(() => {
  started.forEach((child) => child.kill("SIGTERM"));
  workers.forEach((w) => w.kill());
});
