// The hardware routes and the /lv channel end to end: the real application (lv-service-testbed:
// factory, routes, channel, HTTP server, with the KTEST unit model and a stand-in backend) over
// HTTP and the official Socket.IO JavaScript client.
//   node lv_api_test.js <lv-service-testbed binary>
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { Testbed, until, next, pause } = require("./testbed.js");
const { bearer, token } = require("../support/service_process.js");

const binary = process.argv[2];
const AUTH = bearer("lv-api");
const UNITS = ["KTEST-0001", "KTEST-0002", "KTEST-0003"];
// Long enough for several preview periods of 0.1 s: frames that still came would show.
const QUIET_MS = 500;

async function withTestbed(body) {
  const bed = await Testbed.start(binary);
  try {
    await body(bed);
  } finally {
    const { code } = await bed.stop();
    assert.equal(code, 0, "the testbed ends cleanly on SIGTERM");
  }
}

async function scan(bed, { headers = AUTH, query = "" } = {}) {
  return bed.get("/scan_hardware" + query, { headers });
}

async function scanned(bed) {
  const answer = await scan(bed);
  assert.equal(answer.status, 200);
  assert.deepEqual(await answer.json(), { units: UNITS });
}

async function select(socket, unit) {
  socket.emit("select_unit", { unit });
  assert.deepEqual(await next(socket, "unit_selected"), { unit });
}

async function framesArrive(socket, count = 1) {
  const from = socket.frames.length;
  await until(() => socket.frames.length >= from + count, `${count} frames`);
}

// No frame comes to any of the clients over several preview periods, but the one that may
// already have been on its way.
async function framesEnded(...sockets) {
  const seen = sockets.map((socket) => socket.frames.length);
  await pause(QUIET_MS);
  sockets.forEach((socket, i) => assert.ok(socket.frames.length <= seen[i] + 1, "frames went on"));
}

async function calls(bed, unit) { return (await bed.units())[unit].calls; }

function errorRecord(serialNumber, message) {
  return { model: "", serial_number: serialNumber, status: "error", error_message: message, action_data: null };
}

function actionBody(serialNumber) {
  return { url: "http://127.0.0.1:1/v2/", serial_number: serialNumber, action: "IDENTIFY", params: {} };
}

// Width and height of a lossy WebP ("VP8 " chunk), the format OpenCV writes at quality 80.
function webpSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
  assert.equal(bytes.toString("latin1", 8, 16), "WEBPVP8 ");
  return [bytes.readUInt16LE(26) & 0x3fff, bytes.readUInt16LE(28) & 0x3fff];
}

test("a scan builds and boots the units the backend names, and keeps them on the next scan", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    await select(client, "KTEST-0001");
    await next(client, "status"); // sent by the unit's own loop thread: it runs
    await scanned(bed);
    const units = await bed.units();
    assert.deepEqual(units["KTEST-0001"].calls, ["activate"], "kept as it was, still selected");
    assert.equal((await bed.get("/status")).status, 200);
  }));

test("hardware scan: the Authorization header and the backend URL", () =>
  withTestbed(async (bed) => {
    for (const headers of [{}, { Authorization: "Bearer" }, { Authorization: `Bearer  ${token("two-spaces")}` }]) {
      const answer = await scan(bed, { headers });
      assert.equal(answer.status, 500, JSON.stringify(headers));
      assert.match(answer.headers.get("content-type"), /text\/html/);
    }
    assert.equal((await scan(bed, { headers: { Authorization: `token ${token("any-scheme")}` } })).status, 200);
    assert.ok(!bed.log.includes(token("lv-api")) && !bed.log.includes(token("any-scheme")), "no token is logged");

    // Present but empty: the default backend.
    assert.deepEqual(await (await scan(bed, { query: "?backend_url=" })).json(), { units: UNITS });
    // A backend that answers 404 or none at all: 500 with the reason, and the units stay.
    for (const [url, reason] of [[bed.url + "/nothing/", "404 Not Found"], ["http://127.0.0.1:1/v2/", "POST http://127.0.0.1:1/v2/"]]) {
      const answer = await scan(bed, { query: `?backend_url=${encodeURIComponent(url)}` });
      assert.equal(answer.status, 500, url);
      assert.ok((await answer.json()).detail.startsWith(`Backend unit lookup failed: ${reason}`), url);
      assert.deepEqual(Object.keys(await bed.units()), UNITS);
    }
  }));

test("a scan without a token has already dropped the units in ERROR", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    await bed.post("/testbed/fail?unit=KTEST-0002");
    await until(async () => (await bed.units())["KTEST-0002"].state === "ERROR", "KTEST-0002 in ERROR");
    assert.equal((await scan(bed, { headers: {} })).status, 500);
    assert.deepEqual(Object.keys(await bed.units()), ["KTEST-0001", "KTEST-0003"]);
    const answer = await scan(bed);
    assert.deepEqual(await answer.json(), { units: ["KTEST-0001", "KTEST-0003", "KTEST-0002"] });
    assert.equal((await bed.units())["KTEST-0002"].state, "OFF", "built anew");
  }));

test("select: the client is told, every client gets the frames and the unit's status", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const [chooser, watcher] = [await bed.connect(), await bed.connect()];
    assert.equal(chooser.greeting.sid, chooser.id, "connected carries the sid");
    const statuses = next(watcher, "status");
    await select(chooser, "KTEST-0001");
    await Promise.all([framesArrive(chooser, 3), framesArrive(watcher, 3)]);
    const frame = watcher.frames.at(-1);
    assert.match(frame, /^[A-Za-z0-9+/]+={0,2}$/);
    assert.deepEqual(webpSize(frame), [400, 300]);
    const status = await statuses;
    assert.equal(status.serial_number, "KTEST-0001");
    assert.equal(status.active, true);

    const current = await bed.get("/status");
    assert.equal(current.status, 200);
    assert.equal((await current.json()).serial_number, "KTEST-0001");
    await bed.waitForLog(`sid=${chooser.id} selected unit=KTEST-0001`);
  }));

test("select refusals answer 'error' and change nothing", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    const cases = [
      [[null], "unit is required"],
      [[], "unit is required"],
      [[{}], "unit is required"],
      [[{ unit: "" }], "unit is required"],
      [[{ unit: "KTEST-9999" }], "unit 'KTEST-9999' not found among connected units"],
      // A unit that is not text names no unit; it is written as JSON writes it.
      [[{ unit: 5 }], "unit '5' not found among connected units"],
      [[{ unit: 0 }], "unit '0' not found among connected units"],
      [[{ unit: true }], "unit 'true' not found among connected units"],
      [[{ unit: ["KTEST-0001"] }], `unit '["KTEST-0001"]' not found among connected units`],
    ];
    for (const [args, message] of cases) {
      client.emit("select_unit", ...args);
      assert.deepEqual(await next(client, "error"), { message }, JSON.stringify(args));
    }
    assert.equal((await bed.get("/status")).status, 404);
  }));

test("selecting twice leaves one preview task, and the unit is activated once", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    await select(client, "KTEST-0001");
    await framesArrive(client, 2);
    await select(client, "KTEST-0001");
    await framesArrive(client, 4);
    const unit = (await bed.units())["KTEST-0001"];
    assert.equal(unit.stream_callers.length, 2, `one task after the other: ${unit.stream_callers}`);
    assert.deepEqual(unit.calls, ["activate"]);
  }));

// Counts the "unit_deselected" events the client gets, each checked to be an empty object.
function countDeselections(socket) {
  socket.deselections = 0;
  socket.on("unit_deselected", (payload) => {
    assert.deepEqual(payload, {});
    socket.deselections++;
  });
  return socket;
}

for (const how of ["deselect_unit", "disconnect"]) {
  test(`another client's ${how} deselects the unit, tells every client and ends the frames for all`, () =>
    withTestbed(async (bed) => {
      await scanned(bed);
      const [chooser, watcher, other] = [await bed.connect(), await bed.connect(), await bed.connect()];
      [chooser, watcher, other].forEach(countDeselections);
      await select(chooser, "KTEST-0001");
      await Promise.all([framesArrive(chooser), framesArrive(other)]);
      if (how === "deselect_unit") {
        other.emit("deselect_unit");
        await bed.waitForLog(`sid=${other.id} deselect_unit`);
      } else {
        const sid = other.id;
        other.close();
        await bed.waitForLog(`/lv disconnected sid=${sid}`);
      }
      const told = how === "disconnect" ? [chooser, watcher] : [chooser, watcher, other];
      await until(() => told.every((socket) => socket.deselections > 0), "unit_deselected for every client");
      await until(async () => (await calls(bed, "KTEST-0001")).includes("deactivate"), "deactivate");
      await bed.waitForLog("Deselecting unit KTEST-0001");
      await framesEnded(...told);
      told.forEach((socket) => assert.equal(socket.deselections, 1, "told once"));
      assert.equal((await bed.get("/status")).status, 404);
    }));
}

test("unit_deselected goes to every client only when a selection ends", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const [one, two] = [await bed.connect(), await bed.connect()];
    [one, two].forEach(countDeselections);
    // Nothing selected: only the client that asked is answered.
    one.emit("deselect_unit");
    await until(() => one.deselections === 1, "the answer to the deselecting client");
    // Another unit selected in place of the first: the selection goes on.
    await select(one, "KTEST-0001");
    await select(two, "KTEST-0002");
    await framesArrive(one);
    await pause(QUIET_MS);
    assert.deepEqual([one.deselections, two.deselections], [1, 0]);
    assert.deepEqual(await calls(bed, "KTEST-0001"), ["activate", "deactivate"]);
  }));

test("however many clients select, each receives at most ten frames a second", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const clients = [await bed.connect(), await bed.connect(), await bed.connect()];
    for (const client of clients) await select(client, "KTEST-0001");
    await Promise.all(clients.map((client) => framesArrive(client)));
    const seconds = 2;
    const before = clients.map((client) => client.frames.length);
    await pause(seconds * 1000);
    const counts = clients.map((client, i) => client.frames.length - before[i]);
    // A bound, not a speed measure: ten a second, and a frame or two of scheduling slack.
    counts.forEach((count) => assert.ok(count > 0 && count <= 10 * seconds + 2, `frames per client: ${counts}`));
  }));

test("a selected unit without a stream sends no frames while its task keeps asking", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    await select(client, "KTEST-0003");
    await until(async () => (await bed.units())["KTEST-0003"].stream_calls >= 3, "three stream calls");
    assert.equal(client.frames.length, 0);
  }));

test("user input reaches only the selected unit", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    client.emit("user_input", { unit: "KTEST-0001", stoneType: "ruby" }); // nothing selected yet
    await bed.waitForLog("Unit: KTEST-0001 is not active");
    await select(client, "KTEST-0001");
    client.emit("user_input", { unit: "KTEST-0002", stoneType: "ruby" });
    client.emit("user_input", { stoneType: "ruby" });
    client.emit("user_input", { unit: "KTEST-0001", stoneType: "emerald" });
    await until(async () => (await calls(bed, "KTEST-0001")).length === 2, "the input of the selected unit");
    const units = await bed.units();
    assert.deepEqual(units["KTEST-0001"].calls,
      ["activate", 'handle_user_input {"unit":"KTEST-0001","stoneType":"emerald"}']);
    assert.deepEqual(units["KTEST-0002"].calls, []);
    assert.ok(bed.log.includes("Unit: KTEST-0002 is not active"));
    assert.ok(bed.log.includes("Unit:  is not active"));
    assert.ok(bed.log.includes('/lv accepter user input: {"unit":"KTEST-0002","stoneType":"ruby"}'));
  }));

test("action and cancel reach the selected unit only", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    // Nothing selected.
    let answer = await bed.post("/action", { body: actionBody("KTEST-0001"), headers: AUTH });
    assert.equal(answer.status, 400);
    assert.deepEqual(await answer.json(), errorRecord("KTEST-0001", "Selected unit is not active"));
    answer = await bed.get("/status");
    assert.equal(answer.status, 404);
    assert.deepEqual(await answer.json(), errorRecord("", "No selected unit"));

    const client = await bed.connect();
    await select(client, "KTEST-0001");
    answer = await bed.post("/action", { body: actionBody("KTEST-0002"), headers: AUTH });
    assert.equal(answer.status, 400);
    assert.deepEqual(await answer.json(), errorRecord("KTEST-0002", "Selected unit is not active"));
    answer = await bed.post("/cancel", { body: { serial_number: "KTEST-0002" } });
    assert.equal(answer.status, 400);
    const { action_data, ...withoutActionData } = errorRecord("KTEST-0002", "Selected unit is not active");
    assert.deepEqual(await answer.json(), withoutActionData);
    assert.deepEqual(await calls(bed, "KTEST-0002"), []);
    assert.deepEqual(await calls(bed, "KTEST-0001"), ["activate"]);

    // The selected unit's answers pass unchanged; the token is the header's second part.
    answer = await bed.post("/action", { body: actionBody("KTEST-0001"), headers: bearer("abc") });
    assert.equal(answer.status, 202);
    assert.deepEqual(await answer.json(), { accepted: true, action: "identify", token_length: token("abc").length });
    answer = await bed.post("/action", { body: actionBody("KTEST-0001") });
    assert.equal(answer.status, 500, "no Authorization header");
    answer = await bed.post("/cancel", { body: { serial_number: "KTEST-0001" } });
    assert.equal(answer.status, 200);
    assert.equal(await answer.text(), '"Action cancelled."');
    assert.deepEqual(await calls(bed, "KTEST-0001"), ["activate", "handle_action_request identify", "cancel_action"]);
  }));

test("bodies that fail validation are refused with 400 and every failing field", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const missing = (...fields) => fields.map((field) => ({ loc: ["body", field], type: "missing" }));
    const cases = [
      ["/action", "not json", [{ loc: ["body"], type: "json_invalid" }]],
      ["/action", {}, missing("url", "serial_number", "action")],
      ["/action", { ...actionBody("KTEST-0001"), url: 5, params: [] },
        [{ loc: ["body", "url"], type: "string_type" }, { loc: ["body", "params"], type: "dict_type" }]],
      ["/cancel", {}, missing("serial_number")],
      ["/cancel", { serial_number: 1 }, [{ loc: ["body", "serial_number"], type: "string_type" }]],
    ];
    for (const [route, body, expected] of cases) {
      const answer = await bed.post(route, { body }); // no Authorization: validation comes first
      assert.equal(answer.status, 400, `${route} ${JSON.stringify(body)}`);
      const { detail } = await answer.json();
      assert.deepEqual(detail.map(({ loc, type }) => ({ loc, type })), expected);
      detail.forEach(({ msg }) => assert.equal(typeof msg, "string"));
    }
  }));

test("stop hardware ends the selection for every client, stops every unit and drops the service", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const [client, watcher] = [await bed.connect(), await bed.connect()].map(countDeselections);
    await select(client, "KTEST-0001");
    await framesArrive(client);
    let answer = await bed.post("/stop_hardware");
    assert.deepEqual(await answer.json(), { stopped: 1 });
    await until(() => client.deselections === 1 && watcher.deselections === 1, "unit_deselected for every client");
    await framesEnded(client); // the preview ended with the service
    assert.equal((await bed.get("/status")).status, 404);
    assert.deepEqual(await bed.units(), {}, "a new service, no units until the next scan");
    client.emit("select_unit", { unit: "KTEST-0001" });
    assert.deepEqual(await next(client, "error"), { message: "unit 'KTEST-0001' not found among connected units" });

    // A unit that was never started reports that it did not stop.
    await bed.post("/testbed/build_units", {
      body: [{ serial_number: "KTEST-0009", hardware: { cameras_sn: [], serials_sn: [] } }],
    });
    answer = await bed.post("/stop_hardware");
    assert.deepEqual(await answer.json(), { stopped: 0 });
    assert.equal((await bed.get("/status")).status, 404);
  }));

test("the shutdown route stops the units and ends every preview, repeatably", () =>
  withTestbed(async (bed) => {
    await scanned(bed);
    const client = await bed.connect();
    await select(client, "KTEST-0001");
    await framesArrive(client);
    for (let i = 0; i < 2; i++) assert.equal((await bed.post("/shutdown")).status, 200);
    await framesEnded(client);
    assert.equal((await bed.units())["KTEST-0001"].state, "SHUTDOWN");
  }));
