// A Quellmark unit on a GenICam camera end to end: the real lv-service, without --simulate and
// with the genicam camera backend, finds Aravis's fake GigE Vision camera on 127.0.0.1; the
// stand-in backend forms that camera into the unit K47310-0042; the unit previews to the
// official Socket.IO JavaScript client, notices the camera going away (its process ended),
// reconnects and ends once the camera is back, and is rebuilt by the next scan. Discovery broadcasts, so the test runs inside a
// network namespace of its own.
//   node genicam_e2e_test.js <lv-service> <lv-backend-standin> <camera feature file>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const dgram = require("node:dgram");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { bearer, until, recordEvents, eventFrom, withService, json } = require("../support/service_process.js");

const [binary, standinBinary, features] = process.argv.slice(2);
const UNIT = "K47310-0042";
const CAMERA_SN = "LVGV0042";
const FAKE_CAMERA = "arv-fake-gv-camera-0.8";
const AUTH = bearer("genicam");
const WAIT_MS = 20000; // generous: only reached when a test fails

const unavailable = !process.env.LV_IN_TEST_NETNS
  ? "not inside a test network namespace (GigE Vision discovery broadcasts)"
  : spawnSync("sh", ["-c", `command -v ${FAKE_CAMERA}`]).status !== 0
    ? `${FAKE_CAMERA} (aravis-tools) is not installed`
    : null;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "genicam-e2e-"));
const unitsFile = path.join(folder, "units.json");
fs.writeFileSync(unitsFile, JSON.stringify([
  { serial_number: UNIT, hardware: { cameras_sn: [CAMERA_SN], serials_sn: [], exposure: 10000 } }]));
process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));

// Whether a GigE Vision camera answers a discovery sent to 127.0.0.1:3956, asked without
// Aravis: a camera that cannot be reached here is told apart from a service that does not find it.
async function answersOnLoopback(ms = 5000) {
  const probe = dgram.createSocket("udp4");
  const answered = new Promise((resolve) => probe.once("message", () => resolve(true)));
  // GVCP: key 0x42, acknowledge wanted, DISCOVERY_CMD (2), no payload, request 1.
  const discovery = Buffer.from([0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01]);
  try {
    for (const deadline = Date.now() + ms; Date.now() < deadline;) {
      probe.send(discovery, 3956, "127.0.0.1");
      if (await Promise.race([answered, new Promise((resolve) => setTimeout(resolve, 200, false))])) return true;
    }
    return false;
  } finally {
    probe.close();
  }
}

function startCamera() {
  return spawn(FAKE_CAMERA, ["-i", "127.0.0.1", "-s", CAMERA_SN, "-g", features], { stdio: "ignore" });
}

async function startStandin() {
  const child = spawn(standinBinary, ["--port", "0", "--units", unitsFile], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (text) => { out += text; });
  await until(() => /Stand-in backend at (\S+)/.test(out), "the stand-in backend to start", WAIT_MS);
  return { child, url: /Stand-in backend at (\S+)/.exec(out)[1] };
}

function stopped(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGKILL");
  return exited;
}

const aravisLoaded = (service) =>
  fs.readFileSync(`/proc/${service.child.pid}/maps`, "utf8").includes("libaravis");
const statusIn = (state) => (event) => event.name === "status" && event.payload.state === state;

// The units a scan builds: the stand-in backend forms the unit when the scan lists its camera.
async function scan(service) {
  return (await json(await service.get("/scan_hardware", { headers: AUTH }))).units;
}

// Selects the unit and waits for its status in PREVIEW and for new frames; that status.
async function previewing(client) {
  const [seenEvents, seenFrames] = [client.events.length, client.frames.length];
  client.emit("select_unit", { unit: UNIT });
  const status = await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW", seenEvents, WAIT_MS);
  await until(() => client.frames.length >= seenFrames + 3, "preview frames", WAIT_MS);
  return status;
}

test("a Quellmark unit previews on a GenICam camera, notices it gone and is rebuilt when it is back",
  async (t) => {
    if (unavailable) return t.skip(unavailable);
    let camera = startCamera();
    if (!(await answersOnLoopback())) {
      await stopped(camera);
      return t.skip("the fake GigE Vision camera does not answer on 127.0.0.1");
    }
    const standin = await startStandin();
    try {
      await until(() => spawnSync(binary, ["--camera-backend", "genicam", "--list-cameras"], { encoding: "utf8" })
        .stdout.includes(`${CAMERA_SN}\tAravis\tFake\n`), "--list-cameras to print the camera", WAIT_MS);
      await withService(binary, ["--camera-backend", "genicam", "--backend-url", standin.url], async (service) => {
        assert.equal(aravisLoaded(service), false, "Aravis is opened by the first scan, not at start");
        assert.deepEqual(await scan(service), [UNIT]);
        assert.equal(aravisLoaded(service), true);
        await service.waitForLog(`Camera ${CAMERA_SN}: `); // the scan's line with vendor and model

        const client = recordEvents(await service.connect());
        assert.equal((await previewing(client)).payload.camera_connected, 1);

        const seen = client.events.length;
        await stopped(camera);
        const gone = await eventFrom(client, statusIn("CAMERA_DISCONNECTED"), "the status in CAMERA_DISCONNECTED", seen, WAIT_MS);
        assert.equal(gone.payload.camera_connected, 0);

        // The unit reconnects once the camera is back and then ends; the next scan rebuilds it.
        const back = client.events.length;
        camera = startCamera();
        await eventFrom(client, statusIn("SHUTDOWN"), "the status in SHUTDOWN", back, WAIT_MS);
        assert.deepEqual(await scan(service), [UNIT]);
        assert.equal((await previewing(client)).payload.camera_connected, 1);
      });
    } finally {
      await stopped(camera);
      await stopped(standin.child);
    }
  });
