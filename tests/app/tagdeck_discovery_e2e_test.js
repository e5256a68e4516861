// The LAN search through the real lv-service, inside the network namespace that
// tests/support/in_network_namespace makes (the workstation 10.77.0.1/24 on lan0; the test's
// board on 10.77.0.42, an address it adds on lan1). Refuses to run anywhere else.
//   in_network_namespace node tagdeck_discovery_e2e_test.js <lv-service binary>
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const os = require("node:os");
const { WebSocket, WebSocketServer } = require("ws");
const { ServiceProcess, freePort } = require("../support/service_process.js");

const binary = process.argv[2];
const GREETING = "board here";

const interfaces = Object.keys(os.networkInterfaces()).sort().join(",");
if (process.env.LV_IN_TEST_NETNS !== "1" || !["lan0,lo", "lan0,lan1,lo"].includes(interfaces)) {
  console.error(`not inside the test's own network namespace (interfaces: ${interfaces})`);
  process.exit(1);
}

const ip = (...args) => execFileSync("ip", args);

class RelayService extends ServiceProcess {
  static async portArguments(port) {
    RelayService.relayPort = await freePort();
    return ["--headless", "--port", String(port), "--relay-port", String(RelayService.relayPort)];
  }
}

let service;
before(async () => { service = await RelayService.start(binary); });
after(async () => {
  if (service) assert.equal((await service.stop()).code, 0, "the service ends cleanly");
});

async function answer(path) {
  const reply = await service.get(path);
  return { status: reply.status, body: await reply.json() };
}

test("without a private address there is no address to give", async () => {
  ip("addr", "flush", "dev", "lan0");
  try {
    assert.deepEqual(await answer("/api/local_ip"),
      { status: 500, body: { error: "could not determine local or upstream IP" } });
  } finally {
    ip("addr", "add", "10.77.0.1/24", "dev", "lan0");
    ip("route", "replace", "default", "dev", "lan0");
  }
});

test("with no board on the subnet the workstation's own address is given and the relay has none", async () => {
  assert.deepEqual(await answer("/api/local_ip"),
    { status: 200, body: { ip: "10.77.0.1", local_ip: "10.77.0.1", upstream: false } });
  assert.deepEqual(await answer("/tagdeck_proxy_ip"),
    { status: 400, body: { message: "could not find a tagdeck in the local network" } });
  const socket = new WebSocket(`ws://127.0.0.1:${RelayService.relayPort}/`);
  const [code] = await new Promise((resolve) => socket.on("close", (...closed) => resolve(closed)));
  assert.equal(code, 1013);
});

test("a board on the subnet is found, and the relay then reaches it", async () => {
  ip("addr", "add", "10.77.0.42/32", "dev", "lan1");
  const board = new WebSocketServer({ host: "10.77.0.42", port: 8081 });
  await new Promise((resolve) => board.once("listening", resolve));
  let connections = 0;
  const linkEnded = new Promise((resolve) => board.on("connection", (socket) => {
    if (++connections === 2) socket.on("close", resolve);
    socket.send(GREETING);
  }));
  try {
    assert.deepEqual(await answer("/api/local_ip"),
      { status: 200, body: { ip: "10.77.0.42", local_ip: "10.77.0.1", upstream: true } });
    assert.deepEqual(await answer("/tagdeck_proxy_ip"),
      { status: 200, body: { message: "updated target ip", ip: "10.77.0.42" } });
    assert.equal(connections, 1, "the second search was answered from the cache");

    const socket = new WebSocket(`ws://127.0.0.1:${RelayService.relayPort}/`);
    const message = await new Promise((resolve, reject) => {
      socket.once("message", (data) => resolve(data.toString()));
      socket.once("close", (code) => reject(new Error(`closed with ${code}`)));
    });
    assert.equal(message, GREETING);
    socket.close();
    await linkEnded;  // the browser leaving closes the relay's board connection
  } finally {
    // Before the address goes, with it the route that carries the board's connections.
    board.clients.forEach((client) => client.terminate());
    board.close();
    ip("addr", "del", "10.77.0.42/32", "dev", "lan1");
  }
});
