// Starts lv-service-testbed on a free port and talks to it over HTTP and Socket.IO.
const { spawn } = require("node:child_process");
const net = require("node:net");
const { io } = require("socket.io-client");

const WAIT_LIMIT_MS = 5000; // only reached when a test fails

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something truthy, which it resolves with.
async function until(probe, what, ms = WAIT_LIMIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited in vain for ${what}`);
    await pause(20);
  }
}

// Resolves with the event's first argument; fails after `ms`.
function next(emitter, event, ms = WAIT_LIMIT_MS) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no '${event}' within ${ms} ms`)), ms);
    emitter.once(event, (arg) => {
      clearTimeout(timer);
      resolve(arg);
    });
  });
}

class Testbed {
  static async start(binary, args = []) {
    const port = await freePort();
    const child = spawn(binary, ["--port", String(port), ...args], { stdio: ["ignore", "ignore", "pipe"] });
    const testbed = new Testbed(child, `http://127.0.0.1:${port}`);
    await until(async () => {
      if (child.exitCode !== null) throw new Error(`testbed exited: ${testbed.log}`);
      return fetch(testbed.url + "/api/ping").then(() => true, () => false);
    }, "the testbed to answer");
    return testbed;
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
    this.log = "";
    this.sockets = [];
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => { this.log += text; });
    this.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  }

  request(method, path, { body, headers = {} } = {}) {
    const text = body === undefined || typeof body === "string" ? body : JSON.stringify(body);
    return fetch(this.url + path, {
      method,
      headers: text === undefined ? headers : { "Content-Type": "application/json", ...headers },
      body: text,
    });
  }
  get(path, options) { return this.request("GET", path, options); }
  post(path, options) { return this.request("POST", path, options); }

  // The status records of the service's units, by serial number.
  async units() { return (await this.get("/testbed/units")).json(); }

  // A connected /lv client that counts the frames it receives.
  async connect() {
    const socket = io(this.url + "/lv", { transports: ["websocket"], reconnection: false, forceNew: true });
    this.sockets.push(socket);
    socket.frames = [];
    socket.on("frame", (text) => socket.frames.push(text));
    socket.greeting = await next(socket, "connected");
    return socket;
  }

  waitForLog(text) { return until(() => this.log.includes(text), `the log line '${text}'`); }

  async stop() {
    this.sockets.forEach((socket) => socket.close());
    this.child.kill("SIGTERM");
    return this.exited;
  }
}

module.exports = { Testbed, until, next, pause };
