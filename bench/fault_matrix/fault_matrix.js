#!/usr/bin/env node
// Fault matrix: each hardware, backend, network and client fault the simulated workstation can
// stage, one row at a time, against `lv-service --headless --simulate`. For each row: the
// service keeps serving the others (/api/ping and a second /lv client's preview), the unit
// ends in the state the service defines for that fault, every accepted action ends in a
// reported result, and the service's file descriptors and threads come back once the
// workstation is restored. Prints PASS or FAIL per row with what was seen; exits 1 on a FAIL.
//   bench/fault_matrix/fault_matrix.js [--binary build/release/lv-service] [--only WORDS]
// --only runs the rows whose name contains WORDS. The whole matrix takes some five minutes.
const { DEFAULT_BINARY, withTestPackages, resources, table, options } = require("../support/service_bench.js");

withTestPackages();

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { io } = require("socket.io-client");
const { WebSocket } = require("ws");
const { ServiceProcess, until, pause, recordEvents } = require("../../tests/support/service_process.js");

const settings = options({ binary: DEFAULT_BINARY, only: "" },
  "usage: bench/fault_matrix/fault_matrix.js [--binary PATH] [--only WORDS]");
const QUELLMARK = "K47310-0001";
const TARNWICK = "K58640-0001";
const PAD = "KTRv1-0001";
const QM_CAMERA = "/sim/cameras/SIMQM0001";
const TW_CAMERA = "/sim/cameras/SIMTW0001";
const CONTROLLER = "/sim/controllers/SIMARD0001";
const PAD_SCENE = "/sim/pads/SIMTAG01A";
const AUTH = { Authorization: "Bearer fault-matrix-token" };
const WAIT_MS = 15000;
const SETTLE_MS = 30000;
const SLOW_MS = 1000; // an answer slower than this counts as not served // for connections and threads to end once the workstation is restored
const CENTRED = { x: 400, y: 300, radius: 120 };
const OFF_CENTRE = { x: 250, y: 300, radius: 120 };
const FAR_OFF = { x: -10, y: 8 }; // the gimbal far from the aligned tilt: the alignment scans
const UNREACHABLE = "http://127.0.0.1:1/v2/";

// The built-in workstation, its Tarnwick controller five times as fast so that an alignment
// takes seconds.
const WORKSTATION = { units: [
  { serial_number: QUELLMARK, exposure: 10000, cameras: [{ serial_number: "SIMQM0001",
    sensor: { width: 800, height: 600 }, max_frame_rate: 40, model_name: "SIM-CAM" }] },
  { serial_number: PAD, serial_devices: [{ serial_number: "SIMTAG01A", manufacturer: "FTDI",
    vendor_id: 0x0403, product_id: 0x6001, description: "Tag reader" }] },
  { serial_number: TARNWICK, exposure: 20000,
    cameras: [{ serial_number: "SIMTW0001", sensor: { width: 1280, height: 1024 } }],
    serial_devices: [{ serial_number: "SIMARD0001", manufacturer: "Arduino (www.arduino.cc)",
      vendor_id: 0x2341, product_id: 0x0043 }],
    motion_controller: { speed_scale: 5, sample_period_ms: 4 } },
] };

let service;
let actor; // the /lv client that selects and acts
let watcher; // a second /lv client that only watches the preview

async function call(method, route, body, headers) {
  const answer = await service.request(method, route, { body, headers });
  const text = await answer.text();
  let parsed = text;
  try { parsed = JSON.parse(text); } catch { /* kept as text */ }
  return { status: answer.status, body: parsed, text };
}
const post = (route, body) => call("POST", route, body);
const get = (route) => call("GET", route);
const scan = (query = "") => call("GET", "/scan_hardware" + query, undefined, AUTH);
const devices = async () => (await get("/sim/devices")).body;
const state = async () => (await get("/status")).body.state;
const reaches = (states, ms = WAIT_MS) =>
  until(async () => { const now = await state(); return states.includes(now) && now; }, `a state in ${states}`, ms);
const count = (text) => service.log.split(text).length - 1;

// Posts an identification for `unit` to `url` (the stand-in by default); whether it was accepted.
async function act(unit, transaction, url) {
  url ??= (await devices()).backend.url;
  const request = { url, serial_number: unit, action: "id", transaction_id: transaction, params: { stoneType: "diamond" } };
  return (await call("POST", "/action", request, AUTH)).body?.message === "Action request accepted.";
}

const results = (from) => actor.events.slice(from).filter((event) => event.name === "action_result");
const statusesOf = (unit, from) =>
  actor.events.slice(from).filter((event) => event.name === "status" && event.payload.serial_number === unit);
const sawState = (unit, from, wanted) => statusesOf(unit, from).some((event) => event.payload.state === wanted);
const waitState = (unit, from, wanted, ms = WAIT_MS) =>
  until(() => sawState(unit, from, wanted), `${unit} in ${wanted}`, ms);
// An alignment that fails reports its reason as its message instead of an action_result.
const PROGRESS = ["Locating diamond table...", "Refining alignment...", "Adjusting focus...", "Alignment completed."];
const alignFailure = (from) => alignMessages(from).find((message) => !PROGRESS.includes(message));
const alignMessages = (from) => [...new Set(statusesOf(TARNWICK, from).map((e) => e.payload.align_message).filter(Boolean))];

// Selects `unit` by the actor and waits until the watcher gets its frames.
async function select(unit) {
  const seen = watcher.frames.length;
  actor.emit("select_unit", { unit });
  await until(async () => (await get("/status")).body.serial_number === unit && ["PREVIEW", "READY"].includes(await state()),
    `${unit} previewing`, WAIT_MS);
  await until(() => watcher.frames.length > seen + 2, `frames of ${unit} at the watcher`, WAIT_MS);
}

// Back to the starting point of every row: every device plugged, the backend answering, the
// board on, all units built and healthy, the Quellmark selected and previewing.
async function restore() {
  const listing = await devices();
  for (const [route, list] of [["/sim/cameras", listing.cameras], ["/sim/pads", listing.pads],
    ["/sim/controllers", listing.controllers]]) {
    for (const device of list) if (!device.plugged) await post(`${route}/${device.serial_number}/replug`);
  }
  await post("/sim/backend/behaviour", { failure: "none", delay_ms: 0 });
  await post("/sim/tagboard", { on: true });
  await post(`${QM_CAMERA}/stone`, CENTRED);
  // A unit in SHUTDOWN or ERROR is rebuilt by the scan; one whose camera just came back may
  // still be on its way there.
  await until(async () => (await state()) !== "CAMERA_DISCONNECTED", "no camera missing", WAIT_MS).catch(() => {});
  const answer = await scan();
  if (answer.status !== 200 || answer.body.units.length !== 3) throw new Error(`restoring scan: ${answer.text}`);
  await select(QUELLMARK);
}

// /api/ping and /status, each every 100 ms in a loop of its own, until stopped: the slowest
// answer of each and the failures.
function pinger() {
  const seen = { "/api/ping": 0, "/status": 0, failed: 0, count: 0 };
  let running = true;
  const poll = async (route) => {
    while (running) {
      const began = Date.now();
      const answer = await service.get(route).catch(() => null);
      if (answer) await answer.arrayBuffer();
      if (!answer || answer.status >= 500) seen.failed += 1;
      seen[route] = Math.max(seen[route], Date.now() - began);
      if (route === "/api/ping") seen.count += 1;
      await pause(100);
    }
  };
  const loops = Promise.all([poll("/api/ping"), poll("/status")]);
  return async () => { running = false; await loops; return seen; };
}

const check = (ok, seen) => ({ ok: Boolean(ok), seen });

// Each row: its name, whether the second client's preview runs on during the fault ("during")
// or once the workstation is restored ("after"), and the fault, which answers the checks
// {state, results} and may note more in `seen`.
const ROWS = [
  { name: "camera unplugged during preview", preview: "after", async fault() {
    const from = actor.events.length;
    await post(`${QM_CAMERA}/unplug`);
    await waitState(QUELLMARK, from, "CAMERA_DISCONNECTED");
    await post(`${QM_CAMERA}/replug`);
    const final = await reaches(["SHUTDOWN"]).catch(() => state());
    return { state: check(final === "SHUTDOWN", `CAMERA_DISCONNECTED, replugged: ${final}`),
      results: check(results(from).length === 0, "no action") };
  } },

  { name: "camera unplugged during an action", preview: "after", async fault() {
    await post(`${QM_CAMERA}/stone`, OFF_CENTRE); // the action waits for the stone
    await reaches(["PREVIEW"]);
    const from = actor.events.length;
    const accepted = await act(QUELLMARK, "tx-camera");
    await post(`${QM_CAMERA}/unplug`);
    await waitState(QUELLMARK, from, "CAMERA_DISCONNECTED");
    await post(`${QM_CAMERA}/replug`);
    const final = await reaches(["SHUTDOWN"]).catch(() => state());
    await until(() => results(from).length > 0, "the action's result", WAIT_MS).catch(() => {});
    const got = results(from).map((event) => event.payload.status_code);
    return { state: check(final === "SHUTDOWN", `CAMERA_DISCONNECTED, replugged: ${final}`),
      results: check(accepted && got.length === 1 && got[0] === 503, `accepted ${accepted}, results ${got}`) };
  } },

  { name: "camera unplugged during an alignment", preview: "after", async prepare() { await select(TARNWICK); },
    async fault() {
      await post(`${CONTROLLER}/position`, FAR_OFF);
      const from = actor.events.length;
      const accepted = await act(TARNWICK, "tx-align-camera");
      await until(() => alignMessages(from).includes("Locating diamond table..."), "the locating scan", WAIT_MS);
      await pause(300);
      await post(`${TW_CAMERA}/unplug`);
      await waitState(TARNWICK, from, "CAMERA_DISCONNECTED", 30000).catch(() => {});
      const lost = await state();
      await post(`${TW_CAMERA}/replug`);
      const final = await reaches(["SHUTDOWN"]).catch(() => state());
      await until(() => results(from).length > 0 || alignFailure(from), "the action's end", WAIT_MS).catch(() => {});
      const got = results(from).map((event) => event.payload.status_code);
      const failure = alignFailure(from);
      return { state: check(lost === "CAMERA_DISCONNECTED" && final === "SHUTDOWN", `${lost}, replugged: ${final}`),
        results: check(accepted && (got.length === 1 || (failure && got.length === 0)),
          `accepted ${accepted}, results ${got.length ? got : "none"}, the alignment's failure "${failure}"`) };
    } },

  { name: "pad unplugged during its tag scan", preview: "during", async fault() {
    await post(`${PAD_SCENE}/lay`, { kind: "decimal", uid: "175304202" });
    const reader = io(service.url + "/rfid", { transports: ["websocket"], reconnection: false, forceNew: true });
    reader.scans = [];
    reader.on("scan", (message) => reader.scans.push(message));
    try {
      await until(() => reader.scans.length > 0, "the pad's tags", WAIT_MS);
      const errors = count("Transitioning from SCANNING to ERROR");
      await post(`${PAD_SCENE}/unplug`);
      const failed = await until(() => count("Transitioning from SCANNING to ERROR") > errors, "the pad in ERROR", WAIT_MS)
        .then(() => true, () => false);
      await pause(1200); // more than two rounds of the client's tag check
      const kept = reader.connected && reader.scans.length === 1;
      return { state: check(failed && kept, `pad ERROR ${failed}; /rfid client connected ${reader.connected}, `
        + `${reader.scans.length} scan message(s), last ${JSON.stringify(reader.scans.at(-1)?.tags)}`),
      results: check(true, "no action") };
    } finally {
      reader.close();
      await post(`${PAD_SCENE}/lift`, {});
    }
  } },

  { name: "controller unplugged during a motion wait", preview: "during", async prepare() { await select(TARNWICK); },
    async fault() {
      await post(`${CONTROLLER}/position`, FAR_OFF);
      const from = actor.events.length;
      const accepted = await act(TARNWICK, "tx-align-controller");
      await until(() => alignMessages(from).includes("Locating diamond table..."), "the locating scan", WAIT_MS);
      await pause(300);
      await post(`${CONTROLLER}/unplug`);
      // The recovery waits 10 s for the controller, then gives up.
      const final = await reaches(["ERROR"], 30000).catch(() => state());
      const failed = sawState(TARNWICK, from, "ALIGN_FAILED");
      const got = results(from).map((event) => event.payload.status_code);
      const failure = alignFailure(from);
      return { state: check(failed && final === "ERROR", `ALIGN_FAILED ${failed}, then ${final}`),
        results: check(accepted && failure && got.length === 0,
          `accepted ${accepted}, results ${got.length ? got : "none"}, the alignment's failure "${failure}"`) };
    } },

  // The Tarnwick opens its controller's port when it is built, the pad when it boots.
  { name: "serial devices unplugged during a hardware scan", preview: "after", async fault() {
    await post("/stop_hardware");
    await post("/sim/backend/behaviour", { failure: "none", delay_ms: 1500 }); // the scan waits on the lookup
    const [failedBuilds, padErrors] = [count("Failed to build unit"), count("Transitioning from BOOT to ERROR")];
    let scanned = false;
    const scanning = scan().finally(() => { scanned = true; });
    await pause(500);
    await post(`${PAD_SCENE}/unplug`);
    await post(`${CONTROLLER}/unplug`);
    const midScan = !scanned; // the scene routes may have waited for the scan
    const answer = await scanning;
    const built = [...(answer.body?.units ?? [])].sort();
    const padFailed = await until(() => count("Transitioning from BOOT to ERROR") > padErrors, "the pad in ERROR", WAIT_MS)
      .then(() => true, () => false);
    const failed = count("Failed to build unit") - failedBuilds;
    return { state: check(midScan && answer.status === 200 && built.join() === [QUELLMARK, PAD].join() && failed === 1
      && padFailed, `unplugged before the scan answered ${midScan}; scan ${answer.status} ${JSON.stringify(built)}, `
      + `${failed} failed build logged, pad BOOT to ERROR ${padFailed}`),
    results: check(true, "no action") };
  } },

  ...[
    ["backend down", { failure: "none" }, UNREACHABLE],
    ["backend refusing (403)", { failure: "forbidden" }],
    ["backend answering non-JSON", { failure: "not_json" }],
    ["backend dropping the connection", { failure: "dropped" }],
  ].map(([name, behaviour, url]) => ({ name, preview: "during", async fault() {
    await post("/sim/backend/behaviour", behaviour);
    const lookup = await scan(url ? `?backend_url=${encodeURIComponent(url)}` : "");
    const from = actor.events.length;
    const accepted = await act(QUELLMARK, `tx-${behaviour.failure}`, url);
    await until(() => results(from).length > 0, "the action's result", 70000).catch(() => {});
    const got = results(from).map((event) => event.payload);
    const final = await reaches(["READY", "PREVIEW"]).catch(() => state());
    const detail = String(lookup.body?.detail ?? lookup.text).slice(0, 70);
    return { state: check(lookup.status === 500 && ["READY", "PREVIEW"].includes(final) && got[0]?.status_code !== 200,
      `scan ${lookup.status} "${detail}"; unit ${final}`),
    results: check(accepted && got.length === 1,
      `accepted ${accepted}, results ${got.map((r) => `${r.status_code} ${JSON.stringify(r.response).slice(0, 60)}`)}`) };
  } })),

  { name: "backend slow past its time-out (lookup)", preview: "during", async fault() {
    await post("/sim/backend/behaviour", { failure: "none", delay_ms: 25000 });
    const began = Date.now();
    const scanning = scan();
    await pause(1000);
    const statusBegan = Date.now();
    const status = await get("/status");
    const statusMs = Date.now() - statusBegan;
    const lookup = await scanning;
    const took = (Date.now() - began) / 1000;
    const final = await state();
    return { state: check(lookup.status === 500 && ["READY", "PREVIEW"].includes(final),
      `scan ${lookup.status} after ${took.toFixed(1)} s "${String(lookup.body?.detail).slice(0, 60)}"; `
      + `/status ${status.status} in ${statusMs} ms during it; unit ${final}`),
    results: check(true, "no action") };
  } },

  { name: "tag board gone mid-relay", preview: "during", async fault() {
    const search = await get("/tagdeck_proxy_ip");
    const { relay_port: relayPort } = (await devices()).tag_board;
    const browser = new WebSocket(`ws://127.0.0.1:${relayPort}/`);
    const received = [];
    browser.on("message", (data) => received.push(data));
    const closed = new Promise((resolve) => browser.on("close", (code) => resolve(code)));
    await new Promise((resolve, reject) => { browser.once("open", resolve); browser.once("error", reject); });
    await until(() => received.length > 0, "a message from the board", WAIT_MS);
    await post("/sim/tagboard", { on: false });
    const code = await Promise.race([closed, pause(WAIT_MS).then(() => "still open")]);
    const links = await until(async () => (await devices()).tag_board.open_connections === 0, "no board link", WAIT_MS)
      .then(() => 0, async () => (await devices()).tag_board.open_connections);
    await post("/sim/tagboard", { on: true });
    const again = new WebSocket(`ws://127.0.0.1:${relayPort}/`);
    const more = [];
    again.on("message", (data) => more.push(data));
    const relayed = await until(() => more.length > 0, "a message through the relay again", WAIT_MS).then(() => true, () => false);
    again.close();
    return { state: check(search.body?.ip === "127.0.0.2" && code !== 1006 && code !== "still open" && links === 0 && relayed,
      `board at ${search.body?.ip}; browser closed with ${code}; board links ${links}; relays again ${relayed}`),
    results: check(true, "no action") };
  } },

  { name: "a /lv client that stops reading", preview: "during", async fault() {
    const stuck = io(service.url + "/lv", { transports: ["websocket"], reconnection: false, forceNew: true });
    const greeting = await new Promise((resolve) => stuck.once("connected", resolve));
    stuck.io.engine.transport.ws._socket.pause(); // reads nothing more: the frames pile up
    const peak = { rss_kib: 0 };
    const dropped = await until(() => {
      peak.rss_kib = Math.max(peak.rss_kib, resources(service.child.pid).rss_kib);
      return service.log.includes(`/lv disconnected sid=${greeting.sid}`);
    }, "the stuck client dropped", 90000).then(() => true, () => false);
    const told = watcher.deselected > 0;
    const reason = /closed as too slow/.test(service.log) ? "buffer limit" : "ping time-out";
    stuck.close();
    // Its disconnect deselects the unit for every client, who are told so.
    return { state: check(dropped && told, `dropped ${dropped} (${reason}), watcher told unit_deselected ${told}, `
      + `peak RSS ${(peak.rss_kib / 1024).toFixed(1)} MiB`),
    results: check(true, "no action") };
  } },
];

// The first relay link starts the relay's thread for good: one link before the rows, so that
// the row that opens one first does not count that thread as a leak.
async function warmUp() {
  await get("/tagdeck_proxy_ip");
  const link = new WebSocket(`ws://127.0.0.1:${(await devices()).tag_board.relay_port}/`);
  await new Promise((resolve) => link.once("message", resolve));
  link.close();
  await new Promise((resolve) => link.once("close", resolve));
}

// Runs `row` from the starting point and restores it after.
async function runRow(row) {
  await pause(1000);
  const before = resources(service.child.pid);
  const stopPinging = pinger();
  let outcome;
  let framesDuring = 0;
  watcher.deselected = 0;
  try {
    await row.prepare?.();
    const frames = watcher.frames.length;
    outcome = await row.fault();
    // A short fault ends before the next frame is due: the fault is still in force here.
    if (row.preview === "during") await until(() => watcher.frames.length > frames, "a frame", 5000).catch(() => {});
    framesDuring = watcher.frames.length - frames;
  } catch (error) {
    outcome = { state: check(false, `the row failed: ${error.message}`), results: check(false, "") };
  }
  const pings = await stopPinging();
  let restored = true;
  const framesBefore = watcher.frames.length;
  try { await restore(); } catch (error) { restored = false; outcome.state.seen += `; restore failed: ${error.message}`; }
  const framesAfter = watcher.frames.length - framesBefore;
  const after = await until(() => {
    const now = resources(service.child.pid);
    return now.fds <= before.fds && now.threads <= before.threads && now;
  }, "the fds and threads back", SETTLE_MS).catch(() => resources(service.child.pid));
  const preview = row.preview === "during" ? framesDuring : framesAfter;
  const served = check(pings.failed === 0 && Math.max(pings["/api/ping"], pings["/status"]) < SLOW_MS && preview > 0
    && restored, `${pings.count}x /api/ping max ${pings["/api/ping"]} ms, /status max ${pings["/status"]} ms, `
    + `${pings.failed} failed; preview ${preview} frames ${row.preview}`);
  const leaks = check(after.fds <= before.fds && after.threads <= before.threads,
    `fds ${before.fds}->${after.fds}, threads ${before.threads}->${after.threads}`);
  const checks = [served, outcome.state, outcome.results, leaks];
  return { name: row.name, checks, pass: checks.every((one) => one.ok) && service.child.exitCode === null };
}

(async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "fault-matrix-"));
  const workstation = path.join(folder, "workstation.json");
  fs.writeFileSync(workstation, JSON.stringify(WORKSTATION));
  service = await ServiceProcess.start(settings.binary, ["--simulate", "--workstation", workstation], { cwd: folder });
  const rows = [];
  try {
    actor = recordEvents(await service.connect());
    watcher = recordEvents(await service.connect());
    watcher.on("unit_deselected", () => { watcher.deselected += 1; });
    await warmUp();
    await restore();
    for (const row of ROWS.filter((one) => one.name.includes(settings.only))) {
      const result = await runRow(row);
      rows.push(result);
      console.error(`${result.pass ? "PASS" : "FAIL"} ${row.name}`);
    }
  } finally {
    const exit = await service.stop();
    if (exit.code !== 0) rows.push({ name: "the service's exit", checks: [check(false, JSON.stringify(exit))], pass: false });
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const mark = (one) => (one.ok ? "ok" : "FAIL");
  console.log(table([["fault", "others served", "unit state", "results", "no leak", "verdict"],
    ...rows.map((row) => [row.name, ...row.checks.map(mark), row.pass ? "PASS" : "FAIL"])]));
  console.log("\nWhat was seen:");
  for (const row of rows) {
    console.log(`${row.pass ? "PASS" : "FAIL"} ${row.name}`);
    const labels = ["served", "state", "results", "leaks"];
    row.checks.forEach((one, index) => console.log(`  ${labels[index].padEnd(8)} ${mark(one).padEnd(4)} ${one.seen}`));
  }
  process.exit(rows.every((row) => row.pass) ? 0 : 1);
})();
