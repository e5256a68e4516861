// The tag-board relay end to end: the real lv-service with its relay on a free port, aimed with
// GET /tagdeck_proxy_ip at a small board of the test's own on 127.0.0.2, and a browser's
// WebSocket through the relay.
//   node tagdeck_relay_e2e_test.js <lv-service binary>
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { WebSocket, WebSocketServer } = require("ws");
const { ServiceProcess, freePort, until } = require("../support/service_process.js");

const binary = process.argv[2];
const GREETING = '{"event":"tag","uid":"E004015012345678"}';

// The relay's port and the board's port are the test's: it connects to the one and runs the other.
class RelayService extends ServiceProcess {
  static async portArguments(port) {
    RelayService.relayPort = await freePort();
    return ["--headless", "--port", String(port), "--relay-port", String(RelayService.relayPort),
            "--board-port", String(board.address().port)];
  }
}

let board;
let boardConnections = 0;
let service;

before(async () => {
  board = new WebSocketServer({ host: "127.0.0.2", port: 0 });
  await new Promise((resolve) => board.once("listening", resolve));
  board.on("connection", (socket) => {
    ++boardConnections;
    socket.send(GREETING);
    socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
  });
  service = await RelayService.start(binary);
});

after(async () => {
  if (service) assert.equal((await service.stop()).code, 0, "the service ends cleanly");
  board.close();
});

async function answer(query) {
  const reply = await service.get("/tagdeck_proxy_ip" + query);
  return { status: reply.status, body: await reply.json() };
}

// A browser's WebSocket to the relay that keeps what it receives.
async function browser() {
  const socket = new WebSocket(`ws://127.0.0.1:${RelayService.relayPort}/`);
  socket.received = [];
  socket.on("message", (data, isBinary) => socket.received.push({ data, isBinary }));
  socket.closed = new Promise((resolve) => socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  await new Promise((resolve, reject) => { socket.once("open", resolve); socket.once("error", reject); });
  return socket;
}

test("without a board address a browser is closed at once with the reason", async () => {
  const socket = await browser();
  assert.deepEqual(await socket.closed, { code: 1013, reason: "Could not connect to tagdeck device" });
  assert.equal(boardConnections, 0);
});

test("a target ip that could change the board's port or path is refused and changes nothing", async () => {
  for (const target of ["host:80/x", "a@b", "127.0.0.2:9000", "a%2Fb", "x".repeat(254), "[::1]"]) {
    assert.deepEqual(await answer("?target_ip=" + encodeURIComponent(target)),
      { status: 400, body: { message: "invalid target ip" } }, target);
  }
  const socket = await browser();
  assert.equal((await socket.closed).code, 1013, "still no board address");
});

test("the given address is saved once, and a browser talks to the board through the relay", async () => {
  assert.deepEqual(await answer("?target_ip=127.0.0.2"),
    { status: 200, body: { message: "updated target ip", ip: "127.0.0.2" } });
  assert.deepEqual(await answer("?target_ip=127.0.0.2"),
    { status: 200, body: { message: "ip already saved", ip: "127.0.0.2" } });

  const socket = await browser();
  socket.send("héllo");
  socket.send(Buffer.from([0, 1, 255, 128]));
  await until(() => socket.received.length === 3, "the greeting and both echoes");
  assert.deepEqual(socket.received.map(({ data, isBinary }) => [isBinary, isBinary ? [...data] : data.toString()]),
    [[false, GREETING], [false, "héllo"], [true, [0, 1, 255, 128]]]);
  socket.close();
  await socket.closed;
  await service.waitForLog("Client disconnected: 127.0.0.1:");
});
