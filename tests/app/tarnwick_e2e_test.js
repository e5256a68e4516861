// The Tarnwick unit K58640-0001 end to end: the real lv-service with --simulate runs its
// built-in workstation, whose 1280 x 1024 camera SIMTW0001 and motion controller SIMARD0001
// the stand-in backend forms into the unit; driven over HTTP and the official Socket.IO
// JavaScript client, the scene steered through the routes under /sim/.
//   node tarnwick_e2e_test.js <lv-service binary>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { until, next, pause, recordEvents, eventFrom, withService, json } = require("../support/service_process.js");

const binary = process.argv[2];
const UNIT = "K58640-0001";
const OTHERS = ["K47310-0001", "KTRv1-0001"]; // the built-in workstation's other units
const CAMERA = "/sim/cameras/SIMTW0001";
const AUTH = { Authorization: "Bearer tarnwick-token" };
const WAIT_MS = 15000; // generous: only reached when a test fails
const STATUS_KEYS = ["model", "serial_number", "active", "state", "align_message", "camera_connected",
  "exposure", "user_defined_exposure", "current_transaction_id"];

const simulated = (body) => withService(binary, ["--simulate"], body);

async function scanned(service) {
  const { units } = await json(await service.get("/scan_hardware", { headers: AUTH }));
  assert.deepEqual(units.sort(), [...OTHERS, UNIT].sort());
}

const statusIn = (state) => (event) => event.name === "status" && event.payload.state === state;
const showing = (state, message) => (event) => statusIn(state)(event) && event.payload.align_message === message;
const status = async (service) => json(await service.get("/status"));
const devices = async (service) => json(await service.get("/sim/devices"));
const framesDelivered = async (service) =>
  (await devices(service)).cameras.find((camera) => camera.serial_number === "SIMTW0001").frames.delivered;

// Selects the unit and waits for its status in PREVIEW and for new frames; that status.
async function select(client) {
  const [seenEvents, seenFrames] = [client.events.length, client.frames.length];
  client.emit("select_unit", { unit: UNIT });
  assert.deepEqual(await next(client, "unit_selected"), { unit: UNIT });
  const previewing = await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW", seenEvents, WAIT_MS);
  await until(() => client.frames.length > seenFrames, "preview frames", WAIT_MS);
  return previewing;
}

test("preview at eight frames a second, the status's keys, user input, a failed alignment and a cancel", () =>
  simulated(async (service) => {
    await scanned(service);
    const client = recordEvents(await service.connect());
    const previewing = await select(client);
    assert.deepEqual(Object.keys(previewing.payload), STATUS_KEYS);
    assert.equal(previewing.payload.active, 1);
    assert.equal(previewing.payload.camera_connected, 1);
    assert.equal(previewing.payload.exposure, 20000);
    assert.deepEqual(Object.keys(await status(service)), STATUS_KEYS);

    const before = await framesDelivered(service);
    await pause(2000);
    const rate = ((await framesDelivered(service)) - before) / 2;
    assert.ok(rate >= 6 && rate <= 10, `the camera streams ${rate} frames a second`);

    client.emit("user_input", { unit: UNIT, exposure: 400, stoneType: "ruby" });
    await until(async () => {
      const now = await status(service);
      return now.exposure === 400 && now.user_defined_exposure === 400;
    }, "the user's exposure, unscaled", WAIT_MS);

    // The alignment procedure is not built yet: every alignment fails as the user is told.
    const seen = client.events.length;
    const { backend } = await devices(service);
    const action = { url: backend.url, serial_number: UNIT, action: "fp", transaction_id: "tx-tarnwick",
      params: { stoneType: "ruby" } };
    assert.deepEqual(await json(await service.post("/action", { body: action, headers: AUTH })),
      { message: "Action request accepted." });
    const failed = await eventFrom(client, showing("ALIGN", "Alignment error. Please retry."),
      "the alignment's failure", seen, WAIT_MS);
    assert.equal(failed.payload.current_transaction_id, null, "the failure withdrew the action");
    const afterFailure = client.events.indexOf(failed);
    await eventFrom(client, statusIn("ALIGN_FAILED"), "the status in ALIGN_FAILED", afterFailure, WAIT_MS);
    const back = await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW again", afterFailure, WAIT_MS);
    assert.equal(back.payload.align_message, null);
    // The stream restarted with the user's exposure scaled for the ruby.
    await until(async () => (await status(service)).exposure === 900, "the exposure 400 x 2.25", WAIT_MS);
    const { packets } = (await devices(service)).controllers.find((controller) => controller.serial_number === "SIMARD0001");
    assert.ok(packets.includes('{"bon":0.0}'), `the button was cleared first: ${packets}`);
    assert.deepEqual(client.events.filter((event) => event.name === "action_result"), []);
    const recorded = await json(await fetch(new URL("/standin/requests", backend.url)));
    assert.deepEqual(recorded.filter((request) => request.path.includes("/LVI/")), [], "nothing was submitted");

    const cancelling = client.events.length;
    assert.equal(await json(await service.post("/cancel", { body: { serial_number: UNIT } })), "Action cancelled.");
    await eventFrom(client, showing("PREVIEW", "Action cancelled."), "the cancel shown", cancelling, WAIT_MS);
  }));

test("the camera unplugged and back: CAMERA_DISCONNECTED, SHUTDOWN, rebuilt by a scan; /stop_hardware frees the port", () =>
  simulated(async (service) => {
    await scanned(service);
    const client = recordEvents(await service.connect());
    await select(client);

    const seen = client.events.length;
    assert.equal((await json(await service.post(`${CAMERA}/unplug`))).plugged, false);
    const lost = await eventFrom(client, statusIn("CAMERA_DISCONNECTED"), "the status in CAMERA_DISCONNECTED", seen, WAIT_MS);
    assert.equal(lost.payload.camera_connected, 0);
    assert.equal(lost.payload.exposure, null);
    assert.deepEqual(Object.keys(await status(service)), STATUS_KEYS, "the status reads without the camera");
    assert.equal((await json(await service.post(`${CAMERA}/replug`))).plugged, true);
    await until(async () => (await status(service)).state === "SHUTDOWN", `${UNIT} in SHUTDOWN`, WAIT_MS);

    // The new unit opens the controller's port, which the old one let go of.
    await scanned(service);
    await select(client);
    assert.equal((await status(service)).camera_connected, 1);

    assert.deepEqual(await json(await service.post("/stop_hardware")), { stopped: 1 });
    await scanned(service);
    await select(client);
    assert.doesNotMatch(service.log, /Failed to build unit K58640-0001/);
  }));
