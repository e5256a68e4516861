// Starts a service binary on free loopback ports, talks to it over HTTP and the /lv Socket.IO
// channel, and stops it with SIGTERM.
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const net = require("node:net");
const { io } = require("socket.io-client");

const WAIT_LIMIT_MS = 5000; // only reached when a test fails
const START_LIMIT_MS = 15000;
const START_ATTEMPTS = 3;
const STOP_LIMIT_MS = 10000; // then the process is killed, and its exit shows the signal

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

// Keeps every "status" and "action_result" the /lv client gets in `socket.events`, as
// {name, payload}, oldest first, to wait on with eventFrom.
function recordEvents(socket) {
  socket.events = [];
  for (const name of ["status", "action_result"]) {
    socket.on(name, (payload) => socket.events.push({ name, payload }));
  }
  return socket;
}

// The first recorded event from the `from`-th on that matches.
function eventFrom(socket, match, what, from = 0, ms = WAIT_LIMIT_MS) {
  return until(() => socket.events.slice(from).find(match), what, ms);
}

class ServiceProcess {
  // The arguments that make the binary serve its API on `port`: lv-service's, headless with
  // its tag-board relay on a free port too. A binary that takes others overrides this.
  static async portArguments(port) {
    return ["--headless", "--port", String(port), "--relay-port", String(await freePort())];
  }

  // Resolves once the service answers /api/ping; an instance of the class it is called on.
  // `cwd`: the service's working directory (where an unpackaged build writes its alignment
  // images), this process's own by default.
  static async start(binary, args = [], { cwd } = {}) {
    for (let attempt = 1; ; ++attempt) {
      const port = await freePort();
      const child = spawn(binary, [...(await this.portArguments(port)), ...args], { cwd, stdio: ["ignore", "pipe", "pipe"] });
      const service = new this(child, `http://127.0.0.1:${port}`);
      try {
        await until(async () => {
          if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${binary} ended before it answered`);
          return fetch(service.url + "/api/ping", { signal: AbortSignal.timeout(1000) }).then((answer) => answer.ok, () => false);
        }, `${binary} to answer /api/ping`, START_LIMIT_MS);
        return service;
      } catch (failure) {
        const exit = await service.stop();
        // Another process may take a free port before the service binds it: try new ones.
        if (attempt < START_ATTEMPTS && service.log.includes("is already in use")) continue;
        throw new Error(`${failure.message} (${JSON.stringify(exit)})\n${service.log}`);
      }
    }
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
    this.log = ""; // standard output and error as they came
    this.sockets = [];
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding("utf8");
      stream.on("data", (text) => { this.log += text; });
    }
    // "close" comes once the output is read to its end too.
    this.exited = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));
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

  // A connected /lv client that keeps the frames it receives in `frames`.
  async connect() {
    const socket = io(this.url + "/lv", { transports: ["websocket"], reconnection: false, forceNew: true });
    this.sockets.push(socket);
    socket.frames = [];
    socket.on("frame", (text) => socket.frames.push(text));
    socket.greeting = await next(socket, "connected");
    return socket;
  }

  waitForLog(text) { return until(() => this.log.includes(text), `the log line '${text}'`); }

  // Resolves with the process's exit: {code, signal}.
  async stop() {
    this.sockets.forEach((socket) => socket.close());
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    const killer = setTimeout(() => this.child.kill("SIGKILL"), STOP_LIMIT_MS);
    const exit = await this.exited;
    clearTimeout(killer);
    return exit;
  }
}

// Runs `body` with the binary serving, then stops it and checks that it ended cleanly.
async function withService(binary, args, body) {
  const service = await ServiceProcess.start(binary, args);
  try {
    await body(service);
  } finally {
    const { code } = await service.stop();
    assert.equal(code, 0, "the service ends cleanly on SIGTERM");
  }
}

// The answer's JSON, once its status is the one expected.
async function json(answer, status = 200) {
  assert.equal(answer.status, status, `${answer.url} answered ${answer.status}`);
  return answer.json();
}

module.exports = { ServiceProcess, freePort, until, next, pause, recordEvents, eventFrom, withService, json };
