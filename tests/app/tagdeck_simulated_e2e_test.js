// The tag board in simulated mode: the LAN search finds the simulated board, and a browser's
// WebSocket through the relay talks to it; the scene switches the board off and on.
//   node tagdeck_simulated_e2e_test.js <lv-service binary>
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { WebSocket } = require("ws");
const { ServiceProcess, json, until } = require("../support/service_process.js");

const binary = process.argv[2];
const TAG = '{"event":"tag","uid":"E004015012345678"}';

let service;
let relayPort;
before(async () => {
  service = await ServiceProcess.start(binary, ["--simulate"]);
  relayPort = (await json(await service.get("/sim/devices"))).tag_board.relay_port;
});
after(async () => {
  if (service) assert.equal((await service.stop()).code, 0, "the service ends cleanly");
});

// A browser's WebSocket through the relay that keeps what it receives.
async function browser() {
  const socket = new WebSocket(`ws://127.0.0.1:${relayPort}/`);
  socket.received = [];
  socket.on("message", (data, isBinary) => socket.received.push(isBinary ? [...data] : data.toString()));
  socket.closed = new Promise((resolve) => socket.on("close", (code) => resolve(code)));
  await new Promise((resolve, reject) => { socket.once("open", resolve); socket.once("error", reject); });
  return socket;
}

test("the search finds the simulated board and the relay carries its messages both ways", async () => {
  assert.deepEqual(await json(await service.get("/api/local_ip")),
    { ip: "127.0.0.2", local_ip: "127.0.0.1", upstream: true });
  assert.deepEqual(await json(await service.get("/tagdeck_proxy_ip")),
    { message: "updated target ip", ip: "127.0.0.2" });

  const socket = await browser();
  socket.send("ping board");
  await until(() => socket.received.includes("ping board"), "the echo");
  await until(() => socket.received.includes(TAG), "the board's tag message as text");
  await until(() => socket.received.some((m) => Array.isArray(m) && Buffer.from(m).toString() === TAG),
    "the board's tag message as bytes");
  socket.close();
  await socket.closed;
});

test("a board switched off ends the links through it, and switched on serves new ones", async () => {
  const socket = await browser();
  await until(() => socket.received.length > 0, "a first message");
  const board = await json(await service.post("/sim/tagboard", { body: { on: false } }));
  assert.equal(board.on, false);
  assert.notEqual(await socket.closed, 1006, "the relay closes the browser with a close frame");

  await json(await service.post("/sim/tagboard", { body: { on: true } }));
  const again = await browser();
  await until(() => again.received.includes(TAG), "a tag message from the board switched on");
  again.close();
  await again.closed;
  await until(async () => (await json(await service.get("/sim/devices"))).tag_board.open_connections === 0,
    "the board connection closed after the browser left");
});

test("the scene's refusals name the field", async () => {
  const { detail } = await json(await service.post("/sim/tagboard", { body: { on: "yes" } }), 400);
  assert.deepEqual(detail.map((problem) => problem.loc), [["body", "on"]]);
});
