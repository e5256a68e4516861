// The tag-board relay end to end: the real lv-service with its relay on a free port, aimed with
// GET /tagdeck_proxy_ip at a small board of the test's own on 127.0.0.2, and a browser's
// WebSocket through the relay.
//   node tagdeck_relay_e2e_test.js <lv-service binary>
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { WebSocket, WebSocketServer } = require("ws");
const { ServiceProcess, freePort, until, pause } = require("../support/service_process.js");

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
let boardSocket; // the board's end of the latest link
let service;

before(async () => {
  board = new WebSocketServer({ host: "127.0.0.2", port: 0 });
  await new Promise((resolve) => board.once("listening", resolve));
  board.on("connection", (socket) => {
    ++boardConnections;
    boardSocket = socket;
    socket.closed = new Promise((resolve) => socket.on("close", resolve));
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

// The relay's TCP connections that are still held: those it accepted from browsers and those it
// opened to the board, established or closed only by the peer.
function relayConnectionsHeld() {
  const entry = (ip, port) => Buffer.from(ip.split(".").map(Number).reverse()).toString("hex").toUpperCase() +
    ":" + port.toString(16).toUpperCase().padStart(4, "0");
  const accepted = entry("127.0.0.1", RelayService.relayPort);
  const toBoard = entry("127.0.0.2", board.address().port);
  const ESTABLISHED = "01", CLOSE_WAIT = "08";
  return fs.readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter(([, local, remote, state]) => (local === accepted || remote === toBoard) &&
      [ESTABLISHED, CLOSE_WAIT].includes(state)).length;
}

// `promise`, or a failure naming `what` after 5 s.
function within(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`waited in vain for ${what}`)), 5000); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// A browser linked to the board: its greeting and an echo have come back.
async function linkedBrowser() {
  const socket = await browser();
  socket.send("ping");
  await until(() => socket.received.length === 2, "the greeting and the echo");
  socket.address = `127.0.0.1:${socket._socket.localPort}`;
  return socket;
}

for (const { how, end, closes, logged, notLogged } of [
  { how: "the board closes the link", end: ({ boardEnd }) => boardEnd.close(1000), closes: "browser",
    logged: [], notLogged: ["Tagdeck connection closed"] },
  { how: "the board's connection drops", end: ({ boardEnd }) => boardEnd.terminate(), closes: "browser",
    logged: ["Tagdeck connection closed"] },
  { how: "the browser's connection drops", end: ({ client }) => client.terminate(), closes: "board",
    logged: ["Client connection to tagdeck closed"] },
]) {
  test(`when ${how} the relay closes the other side, frees the link and serves the next one`, async () => {
    await answer("?target_ip=127.0.0.2");
    const client = await linkedBrowser();
    const boardEnd = boardSocket;
    const logFrom = service.log.length;
    end({ client, boardEnd });
    if (closes === "browser") {
      const { code } = await within(client.closed, "the browser's connection to close");
      assert.notEqual(code, 1006, "the browser gets a close frame");
    } else {
      await within(boardEnd.closed, "the board's connection to close");
    }
    await service.waitForLog(`Client disconnected: ${client.address}`);
    const linkLog = service.log.slice(logFrom);
    for (const line of logged) assert.ok(linkLog.includes(line), `logged '${line}'`);
    for (const line of notLogged ?? []) assert.ok(!linkLog.includes(line), `no '${line}'`);
    assert.ok(!linkLog.includes("ERROR"), linkLog);
    await until(() => relayConnectionsHeld() === 0, "the relay to let go of both connections");

    const next = await linkedBrowser();
    assert.deepEqual(next.received.map(({ data }) => data.toString()), [GREETING, "ping"]);
    next.close();
    await next.closed;
  });
}

test("when the board's connection drops while the browser is slow to read, the browser is still closed with a close frame", async () => {
  await answer("?target_ip=127.0.0.2");
  const client = await linkedBrowser();
  const boardEnd = boardSocket;
  // The browser reads nothing until the relay's copy towards it stalls and it stops reading
  // from the board: the drop then shows only in the relay's sends to the board.
  client.pause();
  const chunk = Buffer.alloc(512 * 1024, "a");
  await until(() => boardEnd.send(chunk) || boardEnd.bufferedAmount > 8 * chunk.length,
    "the relay to stop reading from the board");
  boardEnd.terminate();
  for (let i = 0; i < 5; ++i) {
    client.send("after");
    await pause(20);
  }
  client.resume();
  const { code } = await within(client.closed, "the browser's connection to close");
  assert.notEqual(code, 1006, "the browser gets a close frame");
  await service.waitForLog(`Client disconnected: ${client.address}`);
  await until(() => relayConnectionsHeld() === 0, "the relay to let go of both connections");
});
