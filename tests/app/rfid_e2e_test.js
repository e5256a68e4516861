// The Tagplate pad and the /rfid channel end to end: the real lv-service in simulated mode with
// a workstation of one pad (serial device SIMTAG01A, which the stand-in backend forms into the
// unit KTRv1-0001), tags laid and lifted through the scene routes, over HTTP and the official
// Socket.IO JavaScript client.
//   node rfid_e2e_test.js <lv-service binary>
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { io } = require("socket.io-client");
const { ServiceProcess, bearer, until, next, pause } = require("../support/service_process.js");

const binary = process.argv[2];
const UNIT = "KTRv1-0001";
const PAD = "/sim/pads/SIMTAG01A";
const AUTH = bearer("rfid");
const WAIT_MS = 15000; // generous: only reached when a test fails
const QUIET_MS = 1200; // more than two cycles of a client's tag-scan task
const TAG = { kind: "decimal", uid: "175304202" };
const OTHER_TAG = { kind: "blank", uid: "3141526535" };
const WORKSTATION = { units: [{ serial_number: UNIT, serial_devices: [{
  serial_number: "SIMTAG01A", manufacturer: "FTDI", vendor_id: 0x0403, product_id: 0x6001 }] }] };

const WITHOUT_PAD = { units: [{ serial_number: "K47310-0001", cameras: [{ serial_number: "SIMQM0001" }] }] };

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "rfid-e2e-"));
function written(name, description) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, JSON.stringify(description));
  return file;
}
const workstation = written("workstation.json", WORKSTATION);
const workstationWithoutPad = written("without-pad.json", WITHOUT_PAD);
let service;

async function json(answer, status = 200) {
  assert.equal(answer.status, status, `${answer.url} answered ${answer.status}`);
  return answer.json();
}
const scan = (on) => on.get("/scan_hardware", { headers: AUTH }).then((answer) => json(answer));
const pad = async () => (await json(await service.get("/sim/devices"))).pads[0];
const scene = async (route, body = {}) => json(await service.post(`${PAD}/${route}`, { body }));
const count = (text) => service.log.split(text).length - 1;

// An /rfid client that keeps every `scan` it gets in `scans`; resolves once connected.
function rfidClient(on = service) {
  const socket = io(on.url + "/rfid", { transports: ["websocket"], reconnection: false, forceNew: true });
  on.sockets.push(socket);
  socket.scans = [];
  socket.on("scan", (message) => socket.scans.push(message));
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    socket.once("connect_error", reject);
  });
}
const message = (...tags) => ({ type: "tags_changed", tags: tags.map((tag) => tag.uid), count: tags.length });
// Waits for the client's `index`-th scan message (from 0) and checks it.
async function scanMessage(socket, index, expected) {
  await until(() => socket.scans.length > index, `scan message #${index + 1}`, WAIT_MS);
  const got = socket.scans[index];
  assert.deepEqual({ ...got, tags: [...got.tags].sort() }, { ...expected, tags: [...expected.tags].sort() });
}
// Waits while the pad scans a few more times, then checks that the client got nothing new.
async function nothingMore(socket) {
  const [seen, scans] = [socket.scans.length, (await pad()).commands.scan];
  await until(async () => (await pad()).commands.scan >= scans + 3, "three more scans", WAIT_MS);
  await pause(QUIET_MS);
  assert.deepEqual(socket.scans.slice(seen), [], "no scan message while nothing changed");
}
async function leave(socket) {
  socket.close();
  await until(() => count("/rfid disconnected") >= disconnects + 1, "the disconnect", WAIT_MS);
  disconnects += 1;
}
let disconnects = 0;

before(async () => {
  service = await ServiceProcess.start(binary, ["--simulate", "--workstation", workstation]);
  assert.deepEqual(await scan(service), { units: [UNIT] });
  await service.waitForLog("Transitioning from BOOT to IDLE");
});

after(async () => {
  const { code } = await service.stop();
  fs.rmSync(folder, { recursive: true, force: true });
  assert.equal(code, 0, "the service ends cleanly on SIGTERM");
});

test("an inactive pad reads nothing; the first client clears it, then it scans", async () => {
  await pause(QUIET_MS);
  assert.deepEqual((await pad()).commands, { clear: 0, scan: 0, unknown: 0, rejected: 0 });
  const client = await rfidClient();
  await until(async () => (await pad()).commands.scan >= 2, "scans", WAIT_MS);
  assert.equal((await pad()).commands.clear, 1, "one clear on activation, then only scans");
  await leave(client);
  await until(() => service.log.includes("Transitioning from SCANNING to IDLE"), "IDLE again", WAIT_MS);
  const { scan: scans } = (await pad()).commands;
  await pause(QUIET_MS);
  assert.ok((await pad()).commands.scan <= scans + 1, "no scans once the last client left");
});

test("a change is published once, the same set again not, an emptied pad as [] with count 0", async () => {
  const client = await rfidClient();
  await nothingMore(client); // an empty pad sends nothing
  await scene("lay", TAG);
  await scanMessage(client, 0, message(TAG));
  await nothingMore(client);
  await scene("lay", OTHER_TAG);
  await scanMessage(client, 1, message(TAG, OTHER_TAG));
  await scene("lift", {});
  await scanMessage(client, 2, message());
  await nothingMore(client);
  await leave(client);
});

test("two clients get each change once; when one leaves the other keeps its updates", async () => {
  await scene("lay", TAG);
  const first = await rfidClient();
  await scanMessage(first, 0, message(TAG)); // a new client gets a non-empty set at once
  const second = await rfidClient();
  await scanMessage(second, 0, message(TAG));
  await scene("lay", OTHER_TAG);
  await scanMessage(first, 1, message(TAG, OTHER_TAG));
  await scanMessage(second, 1, message(TAG, OTHER_TAG));
  await nothingMore(first);
  assert.equal(second.scans.length, 2, "every change reaches a client once");

  await leave(first);
  await scene("lift", { uid: TAG.uid });
  await scanMessage(second, 2, message(OTHER_TAG));
  await scene("lift", {});
  await scanMessage(second, 3, message());
  await leave(second);
});

test("an unplugged pad goes to ERROR, keeps its set, and a scan after replugging rebuilds it", async () => {
  await scene("lay", TAG);
  const client = await rfidClient();
  await scanMessage(client, 0, message(TAG));
  await scene("unplug");
  await service.waitForLog("Transitioning from SCANNING to ERROR");
  await pause(QUIET_MS);
  assert.equal(client.scans.length, 1, "a dead reader does not empty the set");

  await scene("replug");
  const boots = count("Transitioning from BOOT to IDLE");
  assert.deepEqual(await scan(service), { units: [UNIT] });
  await until(() => count("Transitioning from BOOT to IDLE") > boots, "the rebuilt pad booted", WAIT_MS);
  await scene("lay", OTHER_TAG);
  await scanMessage(client, 1, message(TAG, OTHER_TAG));
  await leave(client);
});

test("without a pad /rfid refuses the connection", async () => {
  const plain = await ServiceProcess.start(binary, ["--simulate", "--workstation", workstationWithoutPad]);
  try {
    await scan(plain);
    await assert.rejects(rfidClient(plain), { message: "Tagplate unit not found" });
  } finally {
    assert.equal((await plain.stop()).code, 0);
  }
});
