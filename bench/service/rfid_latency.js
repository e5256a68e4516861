// Tag pad latency and idle cost: how long after a tag is laid through the scene controls a
// /rfid client gets the "scan" event naming it, and the service's CPU while a pad scans with
// nothing changing. Goals: p99 under 1 s; under 1% of one core.
//   node bench/service/rfid_latency.js [path/to/lv-service] [trials] [idle seconds]
// (defaults: build/release/lv-service, 50 trials, 10 s). Needs the packages in tests/node
// (NODE_PATH=tests/node/node_modules).
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { io } = require("socket.io-client");
const { ServiceProcess, next } = require("../../tests/support/service_process.js");

const root = path.resolve(__dirname, "../..");
const [binary = path.join(root, "build/release/lv-service"), trials = "50", idle = "10"] =
  process.argv.slice(2);
const PAD = "SIMTAG01A";
const WORKSTATION = {
  units: [{ serial_number: "KTRv1-0001", serial_devices: [{ serial_number: PAD, manufacturer: "FTDI",
    vendor_id: 1027, product_id: 24577, description: "Tag reader" }] }],
};

// utime + stime of the process, in seconds.
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;  // USER_HZ is 100 on Linux
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function main() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "rfid-bench-")), "workstation.json");
  fs.writeFileSync(file, JSON.stringify(WORKSTATION));
  const service = await ServiceProcess.start(binary, ["--simulate", "--workstation", file]);
  try {
    const scan = await service.get("/scan_hardware", { headers: { Authorization: "Bearer bench" } });
    if (scan.status !== 200) throw new Error(`the scan answered ${scan.status}`);
    const rfid = io(service.url + "/rfid", { transports: ["websocket"] });
    await next(rfid, "connect");
    const lay = (uid) => service.post(`/sim/pads/${PAD}/lay`, { body: { kind: "decimal", uid } });
    const lift = () => service.post(`/sim/pads/${PAD}/lift`, { body: {} });
    const until = (match) => new Promise((resolve) => {
      const listener = (payload) => { if (match(payload)) { rfid.off("scan", listener); resolve(); } };
      rfid.on("scan", listener);
    });

    const latencies = [];
    for (let trial = 0; trial < Number(trials); trial++) {
      const uid = String(1000 + trial);
      const seen = until((payload) => payload.tags.includes(uid));
      const began = process.hrtime.bigint();
      await lay(uid);
      await seen;
      latencies.push(Number(process.hrtime.bigint() - began) / 1e6);
      const emptied = until((payload) => payload.count === 0);
      await lift();
      await emptied;
    }
    latencies.sort((a, b) => a - b);
    console.log(`lay -> scan event, ${latencies.length} trials: p50 ${percentile(latencies, 50).toFixed(0)} ms, ` +
      `p99 ${percentile(latencies, 99).toFixed(0)} ms (goal: p99 < 1000 ms)`);

    const cpuBefore = cpuSeconds(service.child.pid);
    const began = Date.now();
    await new Promise((resolve) => setTimeout(resolve, Number(idle) * 1000));
    const share = (100 * (cpuSeconds(service.child.pid) - cpuBefore)) / ((Date.now() - began) / 1000);
    console.log(`service CPU while the pad scans with no change, ${idle} s: ${share.toFixed(2)}% of one core (goal: < 1%)`);
    rfid.close();
  } finally {
    await service.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
