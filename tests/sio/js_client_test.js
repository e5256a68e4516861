// The official JavaScript client against examples/sio_echo over one transport mode:
//   node js_client_test.js <sio_echo binary> polling|websocket|upgrade
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { io } = require("socket.io-client");
const { startEchoServer, RELAXED_HEARTBEAT } = require("./echo_server.js");

const [binary, mode] = process.argv.slice(2);
const TRANSPORTS = { polling: ["polling"], websocket: ["websocket"], upgrade: ["polling", "websocket"] }[mode];
if (!TRANSPORTS) throw new Error(`unknown transport mode ${mode}`);

let server;
const open = [];
before(async () => { server = await startEchoServer(binary); });
after(async () => {
  open.forEach((s) => s.close());
  await server.stop();
});

function connect(nsp = "/", options = {}, url = server.url) {
  const socket = io(url + nsp, { transports: TRANSPORTS, reconnection: false, forceNew: true, ...options });
  open.push(socket);
  return socket;
}

// Resolves with the event's arguments; fails after `ms`.
function next(emitter, event, ms = 3000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no '${event}' within ${ms} ms`)), ms);
    emitter.once(event, (...args) => { clearTimeout(timer); resolve(args); });
  });
}

// Connected, and in upgrade mode moved over to WebSocket.
async function ready(socket) {
  if (!socket.connected) await next(socket, "connect");
  if (mode === "upgrade" && socket.io.engine.transport.name !== "websocket") await next(socket.io.engine, "upgrade");
  assert.equal(socket.io.engine.transport.name, mode === "polling" ? "polling" : "websocket");
}

test("connect carries the auth object, {} without one", async () => {
  const withAuth = connect("/", { auth: { token: "123" } });
  const [auth] = await next(withAuth, "auth");
  assert.deepEqual(auth, { token: "123" });
  const withoutAuth = connect();
  assert.deepEqual((await next(withoutAuth, "auth"))[0], {});
  await ready(withAuth);
});

test("events both ways keep every argument", async () => {
  const socket = connect();
  await ready(socket);
  socket.emit("message", 1, "two", { three: [3, { four: null }] });
  assert.deepEqual(await next(socket, "message-back"), [1, "two", { three: [3, { four: null }] }]);
});

test("acks both ways", async () => {
  const socket = connect();
  await ready(socket);
  const answer = await new Promise((resolve) => socket.emit("message-with-ack", 1, { a: 2 }, (...args) => resolve(args)));
  assert.deepEqual(answer, [1, { a: 2 }]);

  socket.on("emit-with-ack", (...args) => {
    const ack = args.pop();
    ack("answered", ...args);
  });
  socket.emit("emit-with-ack", "x", 5);
  assert.deepEqual(await next(socket, "emit-with-ack-answer"), ["answered", "x", 5]);
});

test("binary arguments, also nested in objects", async () => {
  const socket = connect();
  await ready(socket);
  const top = Buffer.from([0, 1, 2, 255]);
  const nested = Buffer.from("nested bytes");
  socket.emit("message", top, { inner: { bytes: nested, text: "t" } });
  const [backTop, backObject] = await next(socket, "message-back");
  assert.ok(Buffer.from(backTop).equals(top));
  assert.ok(Buffer.from(backObject.inner.bytes).equals(nested));
  assert.equal(backObject.inner.text, "t");
  const ackArgs = await new Promise((resolve) => socket.emit("message-with-ack", nested, (...a) => resolve(a)));
  assert.ok(Buffer.from(ackArgs[0]).equals(nested));
});

test("a 200 KB payload", async () => {
  const socket = connect();
  await ready(socket);
  const big = "é".repeat(100 * 1024);
  socket.emit("message", big);
  assert.equal((await next(socket, "message-back"))[0], big);
});

test("40 emits in a row arrive complete and in order", async () => {
  const socket = connect();
  await ready(socket);
  const received = [];
  const all = new Promise((resolve) => socket.on("message-back", (i) => { received.push(i); if (received.length === 40) resolve(); }));
  for (let i = 0; i < 40; i++) socket.emit("message", i);
  await all;
  assert.deepEqual(received, [...Array(40).keys()]);
});

test("two namespaces on one connection", async () => {
  const root = connect("/", { auth: { ns: "root" } });
  const custom = root.io.socket("/custom", { auth: { ns: "custom" } });
  custom.connect();
  open.push(custom);
  const [[rootAuth], [customAuth]] = await Promise.all([next(root, "auth"), next(custom, "auth")]);
  assert.deepEqual(rootAuth, { ns: "root" });
  assert.deepEqual(customAuth, { ns: "custom" });
  assert.notEqual(root.id, custom.id);
  assert.equal(root.io.engine, custom.io.engine);
});

test("refusals carry their message", async () => {
  const refused = connect("/custom", { auth: { refuse: "no entry today" } });
  assert.equal((await next(refused, "connect_error"))[0].message, "no entry today");
  const unknown = connect("/nowhere");
  assert.equal((await next(unknown, "connect_error"))[0].message, "Invalid namespace");
});

test("stays connected through many ping cycles", async () => {
  const socket = connect();
  await ready(socket);
  let disconnected = false;
  socket.on("disconnect", () => { disconnected = true; });
  for (let i = 0; i < 6; i++) await next(socket.io.engine, "ping", 1000);
  assert.equal(disconnected, false);
  socket.emit("message", "still here");
  assert.deepEqual(await next(socket, "message-back"), ["still here"]);
});

test("reconnects after the server drops the transport", async () => {
  const socket = connect("/", { reconnection: true, reconnectionDelay: 50, reconnectionDelayMax: 100 });
  await ready(socket);
  const firstEngine = socket.io.engine.id;
  socket.emit("drop-transport");
  assert.match((await next(socket, "disconnect"))[0], /^transport (close|error)$/);
  await next(socket, "connect");
  assert.notEqual(socket.io.engine.id, firstEngine);
  socket.emit("message", "again");
  assert.deepEqual(await next(socket, "message-back"), ["again"]);
});

test("a client that stops answering pings is closed by the server", async () => {
  const socket = connect();
  await ready(socket);
  const engine = socket.io.engine;
  const send = engine._sendPacket.bind(engine);
  engine._sendPacket = (type, ...rest) => { if (type !== "pong") send(type, ...rest); };
  // The server's deadline (ping timeout 200 ms) comes before the client's own
  // (interval + timeout after the last ping), so the server is the one closing.
  assert.equal((await next(socket, "disconnect", 2000))[0], "transport close");
});

test("a client that stops reading is closed at the bound; the others keep receiving", async (t) => {
  const floodServer = await startEchoServer(binary, RELAXED_HEARTBEAT);
  t.after(() => floodServer.stop());
  const healthy = connect("/", {}, floodServer.url);
  const slow = connect("/", {}, floodServer.url);
  await Promise.all([ready(healthy), ready(slow)]);
  const slowSid = slow.io.engine.id;
  const tcp = slow.io.engine.transport.ws?._socket;
  if (tcp) {
    tcp.pause();
  } else {
    slow.io.engine.transport.doPoll = () => {};
  }
  const count = 300;
  const received = [];
  healthy.on("flood", (i, text) => { assert.equal(text.length, 65536); received.push(i); });
  healthy.emit("flood", count, 65536, 5);
  assert.deepEqual(await next(healthy, "flood-done", 15000), [count]);
  assert.deepEqual(received, [...Array(count).keys()]);
  assert.match(floodServer.log, new RegExp(`closing connection ${slowSid} .*not reading`));
  assert.ok(healthy.connected);
  tcp?.resume();  // lets the slow client see the close instead of waiting out its own timer
});
