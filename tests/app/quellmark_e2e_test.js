// The Quellmark unit K47310 end to end: the real application (lv-service-testbed --quellmark:
// factory, routes, channel, HTTP server, a simulated 800 x 600 camera "SIMQM0001" and the
// stand-in backend) over HTTP and the official Socket.IO JavaScript client.
//   node quellmark_e2e_test.js <lv-service-testbed binary>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { Testbed, until, next } = require("./testbed.js");
const { bearer, recordEvents, eventFrom: waitForEvent } = require("../support/service_process.js");

const binary = process.argv[2];
const UNIT = "K47310-0001";
const PAD = "KTRv1-0001"; // the built-in workstation's RFID pad unit, scanned alongside
const TARNWICK = "K58640-0001"; // and its Tarnwick unit
const CAMERA = "/sim/cameras/SIMQM0001"; // its scene routes
const AUTH = bearer("quellmark");
const WAIT_MS = 15000; // generous: only reached when a test fails
// Sensor pixels: the allowed circle is about the sensor's centre with a radius of 88.
const CENTRED = { x: 400, y: 300, radius: 120 };
const OFF_CENTRE = { x: 250, y: 300, radius: 120 };
const LARGE_OFF_CENTRE = { ...OFF_CENTRE, radius: 280 }; // comes near the preview's border

async function withQuellmark(body) {
  const bed = await Testbed.start(binary, ["--quellmark"]);
  try {
    await body(bed);
  } finally {
    const { code } = await bed.stop();
    assert.equal(code, 0, "the testbed ends cleanly on SIGTERM");
  }
}

// The first recorded event from the `from`-th on that matches.
const eventFrom = (socket, match, what, from = 0) => waitForEvent(socket, match, what, from, WAIT_MS);
const statusIn = (state) => (event) => event.name === "status" && event.payload.state === state;

async function state(bed) { return (await bed.units())[UNIT]?.state; }
const reaches = (bed, wanted) => until(async () => (await state(bed)) === wanted, `${UNIT} in ${wanted}`, WAIT_MS);

async function sceneCall(bed, path, body) {
  const answer = await bed.post(path, { body });
  assert.equal(answer.status, 200, `${path}: ${await answer.text()}`);
}
const putStone = (stone) => (bed) => sceneCall(bed, `${CAMERA}/stone`, stone);
async function backendUrl(bed) { return (await (await bed.get("/sim/devices")).json()).backend.url; }

async function scanned(bed) {
  const answer = await bed.get("/scan_hardware", { headers: AUTH });
  assert.equal(answer.status, 200);
  // In no set order: a rebuilt unit comes after the kept ones.
  assert.deepEqual((await answer.json()).units.sort(), [UNIT, TARNWICK, PAD]);
  await reaches(bed, "IDLE");
}

// Scanned, selected with the stone off the centre, and previewing with frames coming.
async function previewing(bed) {
  await putStone(OFF_CENTRE)(bed);
  await scanned(bed);
  const client = recordEvents(await bed.connect());
  client.emit("select_unit", { unit: UNIT });
  await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW");
  await until(() => client.frames.length > 0, "a preview frame", WAIT_MS);
  return client;
}

async function submissions(bed) {
  const recorded = await (await fetch(new URL("/standin/requests", await backendUrl(bed)))).json();
  return recorded.filter((request) => request.path.includes("/LVI/"));
}

test("preview, READY while the stone is centred, and an action that waits for it", () =>
  withQuellmark(async (bed) => {
    const client = await previewing(bed);
    assert.equal((await bed.units())[UNIT].camera_connected, 1);

    await putStone(CENTRED)(bed);
    await eventFrom(client, statusIn("READY"), "the status in READY");
    let seen = client.events.length;
    await putStone(OFF_CENTRE)(bed);
    await eventFrom(client, statusIn("PREVIEW"), "the status in PREVIEW again", seen);

    client.emit("user_input", { unit: UNIT, stoneType: "ruby" });
    await until(async () => (await (await bed.get(`/testbed/exposure?unit=${UNIT}`)).json()).exposure === 22500,
      "the exposure for a ruby", WAIT_MS);

    const url = await backendUrl(bed);
    const action = { url, serial_number: UNIT, action: "fp", transaction_id: "tx-e2e",
      params: { stoneType: "Sapphire", first_registration: true } };
    const answer = await bed.post("/action", { body: action, headers: AUTH });
    assert.equal(answer.status, 200);
    assert.deepEqual(await answer.json(), { message: "Action request accepted." });
    const cancel = await bed.post("/cancel", { body: { serial_number: UNIT } });
    assert.equal(cancel.status, 200);
    assert.equal(await cancel.json(), "Not implemented");

    // Pending while the stone is off the centre: a larger stone, which reaches the preview's
    // border, makes the unit report a step still in PREVIEW, with nothing sent.
    seen = client.events.length;
    await putStone(LARGE_OFF_CENTRE)(bed);
    const waiting = await eventFrom(client, (event) => event.name === "status" && !event.payload.metadata.diam_in_bounds,
      "a status with the stone out of bounds", seen);
    assert.equal(waiting.payload.state, "PREVIEW");
    assert.equal(waiting.payload.current_transaction_id, "tx-e2e");
    assert.deepEqual(await submissions(bed), []);

    seen = client.events.length;
    await putStone(CENTRED)(bed);
    const result = await eventFrom(client, (event) => event.name === "action_result", "the action_result", seen);
    assert.equal(result.payload.status_code, 200);
    assert.equal(result.payload.action, "fp");
    assert.equal(result.payload.response.ID, "tx-e2e");
    const sent = await submissions(bed);
    assert.equal(sent.length, 1, "the action ran once");
    assert.ok(sent[0].path.endsWith("/LVI/register/"), sent[0].path);
    assert.equal(sent[0].body.stoneType, "sapphire");
    assert.equal(sent[0].body.ID, "tx-e2e");
    await reaches(bed, "READY");
    assert.equal((await bed.units())[UNIT].current_transaction_id, null);
    assert.equal((await submissions(bed)).length, 1, "and only once");

    client.emit("deselect_unit");
    await reaches(bed, "IDLE");
  }));

test("a camera unplugged in PREVIEW: CAMERA_DISCONNECTED, SHUTDOWN once back, rebuilt by a scan", () =>
  withQuellmark(async (bed) => {
    const client = await previewing(bed);
    await sceneCall(bed, `${CAMERA}/unplug`);
    await eventFrom(client, statusIn("CAMERA_DISCONNECTED"), "the status in CAMERA_DISCONNECTED");
    assert.equal((await bed.units())[UNIT].camera_connected, 0);
    await sceneCall(bed, `${CAMERA}/replug`);
    await reaches(bed, "SHUTDOWN");

    await scanned(bed);
    assert.equal((await bed.units())[UNIT].camera_connected, 1, "the new unit has the camera");
    // The serial number is still the selected one; selecting it again activates the new unit.
    const seen = client.events.length;
    client.emit("select_unit", { unit: UNIT });
    await eventFrom(client, statusIn("PREVIEW"), "the rebuilt unit previewing", seen);
    const frames = client.frames.length;
    await until(() => client.frames.length > frames, "frames of the rebuilt unit", WAIT_MS);
  }));
