// The simulated mode end to end: the real lv-service with --simulate runs its built-in
// workstation (camera SIMQM0001, 800 x 600, which the stand-in backend on loopback forms into
// the Quellmark unit K47310-0001, an RFID pad, its unit KTRv1-0001, and the Tarnwick unit
// K58640-0001), steered through the scene routes under /sim/, over HTTP and the official
// Socket.IO JavaScript client. Without --simulate none of it exists.
//   node simulated_mode_test.js <lv-service binary>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { bearer, token, until, next, recordEvents, eventFrom, withService: withServiceOf, json } =
  require("../support/service_process.js");

const binary = process.argv[2];
const UNIT = "K47310-0001";
const PAD = "KTRv1-0001"; // the built-in workstation's RFID pad unit, scanned alongside
const TARNWICK = "K58640-0001"; // and its Tarnwick unit
const CAMERA = "/sim/cameras/SIMQM0001";
const AUTH = bearer("simulated-mode");
const WAIT_MS = 15000; // generous: only reached when a test fails
// Sensor pixels: the unit counts a stone as centred within about 88 pixels of the centre.
const CENTRED = { x: 400, y: 300, radius: 120 };
const OFF_CENTRE = { x: 250, y: 300, radius: 120 };

const withService = (args, body) => withServiceOf(binary, args, body);

async function scanned(service) {
  // In no set order: a rebuilt unit comes after the kept ones.
  const { units } = await json(await service.get("/scan_hardware", { headers: AUTH }));
  assert.deepEqual(units.sort(), [UNIT, TARNWICK, PAD]);
}

const statusIn = (state) => (event) => event.name === "status" && event.payload.state === state;
// The state of the selected unit's status record.
const selectedState = async (service) => (await json(await service.get("/status"))).state;
const reaches = (service, state) =>
  until(async () => (await selectedState(service)) === state, `${UNIT} in ${state}`, WAIT_MS);

// Selects the unit and waits for its status in `state` and for new frames.
async function select(client, state) {
  const [seenEvents, seenFrames] = [client.events.length, client.frames.length];
  client.emit("select_unit", { unit: UNIT });
  assert.deepEqual(await next(client, "unit_selected"), { unit: UNIT });
  await eventFrom(client, statusIn(state), `the status in ${state}`, seenEvents, WAIT_MS);
  await until(() => client.frames.length > seenFrames, "preview frames", WAIT_MS);
}

// Moves the stone through the scene routes and waits for the status in `state` it leads to.
async function moveStone(service, client, stone, state) {
  const seen = client.events.length;
  const camera = await json(await service.post(`${CAMERA}/stone`, { body: stone }));
  assert.deepEqual(camera.stone, { ...stone, present: true });
  await eventFrom(client, statusIn(state), `the status in ${state} after the move`, seen, WAIT_MS);
}

test("a simulated workstation: scan, preview, READY, an action, unplug and rescan", () =>
  withService(["--simulate"], async (service) => {
    const devices = await json(await service.get("/sim/devices"));
    assert.deepEqual(devices.cameras.map((camera) => camera.serial_number), ["SIMQM0001", "SIMTW0001"]);
    const [camera] = devices.cameras;
    assert.equal(camera.serial_number, "SIMQM0001");
    assert.equal(camera.plugged, true);
    assert.deepEqual(camera.sensor, { width: 800, height: 600 });
    assert.deepEqual(camera.stone, { ...CENTRED, present: true }, "the stone starts centred");
    assert.equal(devices.backend.failure, "none");
    const backend = devices.backend.url;

    await scanned(service);
    const client = recordEvents(await service.connect());
    await select(client, "READY");
    await moveStone(service, client, OFF_CENTRE, "PREVIEW");
    await moveStone(service, client, CENTRED, "READY");

    const seen = client.events.length;
    const action = { url: backend, serial_number: UNIT, action: "id", transaction_id: "tx-simulated",
      params: { stoneType: "sapphire" } };
    const accepted = await json(await service.post("/action", { body: action, headers: AUTH }));
    assert.deepEqual(accepted, { message: "Action request accepted." });
    const result = await eventFrom(client, (event) => event.name === "action_result", "the action_result", seen, WAIT_MS);
    assert.equal(result.payload.status_code, 200);
    assert.equal(result.payload.action, "id");
    // Nothing is registered on the stand-in, so it finds no match.
    assert.deepEqual(result.payload.response, { ID: "tx-simulated", status: "not_found", identified: false, match: null });
    const recorded = await json(await fetch(new URL("/standin/requests", backend)));
    const submissions = recorded.filter((request) => request.path.includes("/LVI/"));
    assert.equal(submissions.length, 1, "the action ran once");
    assert.ok(submissions[0].path.endsWith("/LVI/identify/"), submissions[0].path);
    assert.equal(submissions[0].authorized, true, "with the caller's token");
    assert.equal(submissions[0].body.ID, "tx-simulated");

    const unplugged = client.events.length;
    assert.equal((await json(await service.post(`${CAMERA}/unplug`))).plugged, false);
    await eventFrom(client, statusIn("CAMERA_DISCONNECTED"), "the status in CAMERA_DISCONNECTED", unplugged, WAIT_MS);
    assert.equal((await json(await service.post(`${CAMERA}/replug`))).plugged, true);
    await reaches(service, "SHUTDOWN");

    // The rescan drops the shut-down unit and builds a new one under the selected serial
    // number; selecting it again activates the new unit.
    await scanned(service);
    await reaches(service, "IDLE");
    await select(client, "READY");
  }));

const ACCEPTED = { message: "Action request accepted." };
const isResult = (event) => event.name === "action_result";
const results = (client) => client.events.filter(isResult);
async function backendUrl(service) { return (await json(await service.get("/sim/devices"))).backend.url; }
async function postAction(service, transactionId) {
  const action = { url: await backendUrl(service), serial_number: UNIT, action: "id", transaction_id: transactionId,
    params: {} };
  return service.post("/action", { body: action, headers: AUTH });
}

test("the first status after selection, a failed capture reported with 500, actions refused in ERROR", () =>
  withService(["--simulate"], async (service) => {
    await scanned(service);
    // The unit has stepped on from its entry into IDLE without an emitter.
    await service.waitForLog(":: IDLE :: Publishing state");
    const client = recordEvents(await service.connect());
    await select(client, "READY");
    const [first] = client.events;
    assert.equal(first.name, "status");
    assert.equal(first.payload.state, "IDLE", "the state the unit was selected in");
    assert.equal(first.payload.active, 1);

    await json(await service.post(`${CAMERA}/frame_faults`, { body: { incomplete_every: 1 } }));
    const seen = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-no-image")), ACCEPTED);
    const result = await eventFrom(client, isResult, "the action_result", seen, WAIT_MS);
    assert.deepEqual(result.payload,
      { response: { error: "Camera SIMQM0001 gave no image for the action" }, status_code: 500, action: "id" });
    await service.waitForLog("Action id ended with 500: Camera SIMQM0001 gave no image for the action");
    await reaches(service, "ERROR");
    assert.deepEqual(await json(await postAction(service, "tx-in-error"), 409),
      { message: "The instrument is in ERROR; scan the hardware again to rebuild it." });

    // A scan rebuilds the unit, which runs actions again.
    await json(await service.post(`${CAMERA}/frame_faults`, { body: { incomplete_every: 0 } }));
    await scanned(service);
    await select(client, "READY");
    const rebuilt = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-rebuilt")), ACCEPTED);
    assert.equal((await eventFrom(client, isResult, "the rebuilt unit's result", rebuilt, WAIT_MS)).payload.status_code, 200);
    assert.equal(results(client).length, 2, "one result for each accepted action");
  }));

test("a pending action that can no longer run is reported with 503: replug (SHUTDOWN announced), /stop_hardware, removal by a scan", () =>
  withService(["--simulate"], async (service) => {
    const STOPPED = { response: { error: "The instrument stopped before the action could run." }, status_code: 503,
      action: "id" };
    await scanned(service);
    const client = recordEvents(await service.connect());
    await select(client, "READY");
    await moveStone(service, client, OFF_CENTRE, "PREVIEW"); // the action waits for the stone

    let seen = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-replug")), ACCEPTED);
    assert.equal((await json(await service.post(`${CAMERA}/unplug`))).plugged, false);
    await eventFrom(client, statusIn("CAMERA_DISCONNECTED"), "the status in CAMERA_DISCONNECTED", seen, WAIT_MS);
    assert.equal((await json(await service.post(`${CAMERA}/replug`))).plugged, true);
    assert.deepEqual((await eventFrom(client, isResult, "the replug's result", seen, WAIT_MS)).payload, STOPPED);
    const final = await eventFrom(client, statusIn("SHUTDOWN"), "the status in SHUTDOWN", seen, WAIT_MS);
    assert.equal(final.payload.current_transaction_id, null);

    await scanned(service);
    await select(client, "PREVIEW");
    seen = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-stop")), ACCEPTED);
    assert.deepEqual(await json(await service.post("/stop_hardware")), { stopped: 1 });
    assert.deepEqual((await eventFrom(client, isResult, "the stop's result", seen, WAIT_MS)).payload, STOPPED);

    // With its camera unplugged the workstation forms no Quellmark unit: the scan removes the
    // waiting one and keeps the others.
    await scanned(service);
    await select(client, "PREVIEW");
    seen = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-removed")), ACCEPTED);
    assert.equal((await json(await service.post(`${CAMERA}/unplug`))).plugged, false);
    const { units: kept } = await json(await service.get("/scan_hardware", { headers: AUTH }));
    assert.deepEqual(kept.sort(), [TARNWICK, PAD]);
    assert.deepEqual((await eventFrom(client, isResult, "the removal's result", seen, WAIT_MS)).payload, STOPPED);

    assert.equal(results(client).length, 3, "one result for each accepted action");
    const recorded = await json(await fetch(new URL("/standin/requests", await backendUrl(service))));
    assert.deepEqual(recorded.filter((request) => request.path.includes("/LVI/")), [], "neither action ran");
  }));

const setBackend = async (service, failure) =>
  assert.equal((await json(await service.post("/sim/backend/behaviour", { body: { failure } }))).failure, failure);

test("a failed unit lookup answers 500 with its reason, and the selected unit keeps previewing", () =>
  withService(["--simulate"], async (service) => {
    await scanned(service);
    const client = recordEvents(await service.connect());
    await select(client, "READY");
    const unreachable = "http://127.0.0.1:1/v2/";
    const failures = [
      ["unauthorized", "", "401 Unauthorized"],
      ["forbidden", "", "403 Forbidden"],
      ["server_error", "", "500 Internal Server Error"],
      ["not_json", "", "the reply is not JSON: "],
      ["not_utf8", "", "the reply is not JSON: "],
      ["redirect_loop", "", "Maximum (5) redirects followed"],
      ["dropped", "", "Empty reply from server"],
      ["none", `?backend_url=${encodeURIComponent(unreachable)}`, `POST ${unreachable}lvi/get_units_config failed: `],
    ];
    for (const [failure, query, reason] of failures) {
      await setBackend(service, failure);
      const answer = await service.get("/scan_hardware" + query, { headers: AUTH });
      assert.equal(answer.status, 500, failure);
      assert.match(answer.headers.get("content-type"), /application\/json/);
      const { detail } = await answer.json();
      assert.ok(detail.startsWith("Backend unit lookup failed: ") && detail.includes(reason), `${failure}: ${detail}`);
      assert.ok(!detail.includes(token("simulated-mode")), detail);
      // Nothing was stopped or removed: the unit is still selected, READY and previewing.
      assert.equal(await selectedState(service), "READY", failure);
      const seen = client.frames.length;
      await until(() => client.frames.length > seen, `frames after the ${failure} lookup`, WAIT_MS);
    }
    assert.ok(!service.log.includes("Clearing existing unit"), "no unit was cleared");
    await setBackend(service, "none");
    await scanned(service);
    assert.equal(await selectedState(service), "READY", "the same unit, kept by the next scan");
  }));

test("a submission answered with bytes that are neither JSON nor UTF-8 gives action_result 500", () =>
  withService(["--simulate"], async (service) => {
    await scanned(service);
    const client = recordEvents(await service.connect());
    await select(client, "READY");
    await setBackend(service, "not_utf8");
    const seen = client.events.length;
    assert.deepEqual(await json(await postAction(service, "tx-bytes")), ACCEPTED);
    const result = await eventFrom(client, isResult, "the action_result", seen, WAIT_MS);
    assert.equal(result.payload.status_code, 500);
    assert.equal(result.payload.action, "id");
    assert.match(result.payload.response.error, /parse error/);
    await reaches(service, "READY"); // back to the preview, ready for the next action
  }));

test("without --simulate there are no scene routes and the scan finds no unit", () =>
  // An unreachable backend: a scan that asked it would fail rather than find nothing.
  withService(["--backend-url", "http://127.0.0.1:1/"], async (service) => {
    const sceneRoutes = [service.get("/sim/devices"), service.post(`${CAMERA}/stone`, { body: OFF_CENTRE }),
      service.post("/sim/backend/behaviour", { body: { failure: "none" } })];
    for (const answer of await Promise.all(sceneRoutes)) assert.equal(answer.status, 404, answer.url);
    assert.deepEqual(await json(await service.get("/scan_hardware", { headers: AUTH })), { units: [] });
    assert.equal((await json(await service.get("/status"), 404)).error_message, "No selected unit");
    await service.waitForLog("No cameras or serial devices detected.");
  }));
