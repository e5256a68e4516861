// The Tarnwick unit K58640-0001 end to end: the real lv-service with --simulate runs a
// workstation of the 1280 x 1024 camera SIMTW0001 and the motion controller SIMARD0001, which
// the stand-in backend forms into the unit; driven over HTTP and the official Socket.IO
// JavaScript client, the scene steered through the routes under /sim/.
//   node tarnwick_e2e_test.js <lv-service binary>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { bearer, until, next, pause, recordEvents, eventFrom, withService, json } = require("../support/service_process.js");

const binary = process.argv[2];
const UNIT = "K58640-0001";
const CAMERA = "/sim/cameras/SIMTW0001";
const CONTROLLER = "/sim/controllers/SIMARD0001";
const AUTH = bearer("tarnwick");
const WAIT_MS = 15000; // generous: only reached when a test fails
const ALIGN_MS = 60000; // a whole alignment, generously
const STATUS_KEYS = ["model", "serial_number", "active", "state", "align_message", "camera_connected",
  "exposure", "user_defined_exposure", "current_transaction_id"];

// The built-in Tarnwick with its controller five times as fast and sampling five times as often,
// so that an alignment takes seconds; the table aligned and in focus where the built-in one is.
const ALIGNED = { x: 6.5, y: -4, z: 21.5 };
const WORKSTATION = { units: [{ serial_number: UNIT, exposure: 20000,
  cameras: [{ serial_number: "SIMTW0001", sensor: { width: 1280, height: 1024 } }],
  serial_devices: [{ serial_number: "SIMARD0001", manufacturer: "Arduino (www.arduino.cc)",
    vendor_id: 0x2341, product_id: 0x0043 }],
  motion_controller: { speed_scale: 5, sample_period_ms: 4, aligned_at: ALIGNED } }] };
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-e2e-"));
const workstation = path.join(folder, "workstation.json");
fs.writeFileSync(workstation, JSON.stringify(WORKSTATION));
process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));

const simulated = (body) => withService(binary, ["--simulate", "--workstation", workstation], body);
const controller = (listing) => listing.controllers.find((one) => one.serial_number === "SIMARD0001");

async function scanned(service) {
  const { units } = await json(await service.get("/scan_hardware", { headers: AUTH }));
  assert.deepEqual(units, [UNIT]);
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

test("preview at eight frames a second, the status's keys, user input, an alignment, its button and cancel", () =>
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

    // A whole alignment from far off: the table is located, refined and focused, then the image
    // submitted.
    await json(await service.post(`${CONTROLLER}/position`, { body: { x: -10, y: 8 } }));
    const seen = client.events.length;
    const { backend } = await devices(service);
    const action = (transaction) => ({ url: backend.url, serial_number: UNIT, action: "fp",
      transaction_id: transaction, params: { stoneType: "diamond" } });
    assert.deepEqual(await json(await service.post("/action", { body: action("tx-tarnwick"), headers: AUTH })),
      { message: "Action request accepted." });
    const result = await eventFrom(client, (event) => event.name === "action_result", "the action's result", seen, ALIGN_MS);
    assert.equal(result.payload.status_code, 200);
    assert.equal(result.payload.action, "fp");
    assert.equal(result.payload.response.ID, "tx-tarnwick");
    const messages = [...new Set(client.events.slice(seen)
      .filter((event) => event.name === "status" && event.payload.state === "ALIGN" && event.payload.align_message)
      .map((event) => event.payload.align_message))];
    assert.deepEqual(messages, ["Locating diamond table...", "Refining alignment...", "Adjusting focus...",
      "Alignment completed."]);
    await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW again", client.events.indexOf(result), WAIT_MS);
    const { axes, packets } = controller(await devices(service));
    assert.ok(Math.abs(axes.x.position - ALIGNED.x) < 1 && Math.abs(axes.y.position - ALIGNED.y) < 1,
      `the gimbal ends at ${axes.x.position}, ${axes.y.position}`);
    assert.ok(Math.abs(axes.z.position - ALIGNED.z) < 1.5, `the camera ends at ${axes.z.position}`);
    assert.ok(packets.includes('{"bon":0.0}'), `the button was cleared first: ${packets}`);
    const recorded = await json(await fetch(new URL("/standin/requests", backend.url)));
    assert.equal(recorded.filter((request) => request.path.includes("/LVI/")).length, 1, "submitted once");
    // The stream restarted with the user's exposure, scaled for the action's diamond.
    await until(async () => (await status(service)).exposure === 400, "the user's exposure", WAIT_MS);

    // The table turned away: the next alignment locates it again, and a press of the button or
    // a cancel during its scan ends it in ALIGN_FAILED with the reason, then PREVIEW.
    for (const [interrupt, message] of [
      [() => service.post(`${CONTROLLER}/button`), "Reset button pressed."],
      [() => service.post("/cancel", { body: { serial_number: UNIT } }), "Action cancelled."],
    ]) {
      await json(await service.post(`${CONTROLLER}/position`, { body: { x: -10, y: 8 } }));
      const before = client.events.length;
      await json(await service.post("/action", { body: action(`tx-${message}`), headers: AUTH }));
      await eventFrom(client, showing("ALIGN", "Locating diamond table..."), "the locating scan", before, WAIT_MS);
      await pause(300);
      await json(await interrupt());
      const failed = await eventFrom(client, showing("ALIGN", message), message, before, WAIT_MS);
      const afterFailure = client.events.indexOf(failed);
      await eventFrom(client, statusIn("ALIGN_FAILED"), "the status in ALIGN_FAILED", afterFailure, WAIT_MS);
      await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW again", afterFailure, WAIT_MS);
    }
    assert.equal(client.events.filter((event) => event.name === "action_result").length, 1);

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
