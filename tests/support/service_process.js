// Starts a service binary on free loopback ports, talks to it over HTTP and the /lv Socket.IO
// channel, and stops it with SIGTERM.
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const { io } = require("socket.io-client");

// Every bearer token a test sends carries this mark, so that the check at the end of the test
// run (no_token_in_output.py) can find any that the service let out. The same mark as in
// lvservice.py.
const TOKEN_MARK = "lvtoken-not-for-output";
const token = (purpose) => `${TOKEN_MARK}-${purpose}`;
const bearer = (purpose) => ({ Authorization: `Bearer ${token(purpose)}` });

// Where one service's output and the answers and events it gave go, for the check at the end
// of the test run: files in the folder that LV_SERVICE_OUTPUT_DIR names (none without it).
// The preview frames are left out: images, and many.
class OutputRecord {
  static count = 0;

  constructor(command) {
    const folder = process.env.LV_SERVICE_OUTPUT_DIR;
    this.files = {};
    if (!folder) return;
    fs.mkdirSync(folder, { recursive: true });
    const stem = path.join(folder, `js-${process.pid}-${OutputRecord.count++}`);
    for (const kind of ["output", "answers"]) this.files[kind] = `${stem}.${kind}.log`;
    this.write("output", `$ ${command.join(" ")}\n`);
  }

  write(kind, data) {
    if (this.files[kind] !== undefined) fs.appendFileSync(this.files[kind], data);
  }

  async answer(method, url, answer) {
    const headers = [...answer.headers].map(([name, value]) => `${name}: ${value}\n`).join("");
    const body = Buffer.from(await answer.clone().arrayBuffer());
    this.write("answers", Buffer.concat([Buffer.from(`${method} ${url} -> ${answer.status}\n${headers}`), body, Buffer.from("\n\n")]));
  }

  event(name, args) {
    if (name !== "frame") this.write("answers", `event ${name} ${JSON.stringify(args)}\n`);
  }
}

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

  // No camera backend for a service outside the simulated mode unless the test chooses one:
  // looking for GigE Vision cameras broadcasts on every network the machine has. A binary that
  // takes no such option overrides this.
  static cameraArguments(args) {
    return args.includes("--simulate") || args.includes("--camera-backend") ? [] : ["--camera-backend", "none"];
  }

  // Resolves once the service answers /api/ping; an instance of the class it is called on.
  // `cwd`: the service's working directory (where an unpackaged build writes its alignment
  // images), this process's own by default.
  static async start(binary, args = [], { cwd } = {}) {
    for (let attempt = 1; ; ++attempt) {
      const port = await freePort();
      const command = [binary, ...(await this.portArguments(port)), ...this.cameraArguments(args), ...args];
      const child = spawn(command[0], command.slice(1), { cwd, stdio: ["ignore", "pipe", "pipe"] });
      const service = new this(child, `http://127.0.0.1:${port}`, new OutputRecord(command));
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

  constructor(child, url, record = new OutputRecord([])) {
    this.child = child;
    this.url = url;
    this.record = record;
    this.log = ""; // standard output and error as they came
    this.sockets = [];
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding("utf8");
      stream.on("data", (text) => {
        this.log += text;
        this.record.write("output", text);
      });
    }
    // "close" comes once the output is read to its end too.
    this.exited = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));
  }

  // The answer to one request; kept for the check at the end of the test run.
  async request(method, path, { body, headers = {} } = {}) {
    const text = body === undefined || typeof body === "string" ? body : JSON.stringify(body);
    const answer = await fetch(this.url + path, {
      method,
      headers: text === undefined ? headers : { "Content-Type": "application/json", ...headers },
      body: text,
    });
    // Not awaited: a test may leave a body unread.
    this.record.answer(method, this.url + path, answer).catch(() => {});
    return answer;
  }
  get(path, options) { return this.request("GET", path, options); }
  post(path, options) { return this.request("POST", path, options); }

  // A connected /lv client that keeps the frames it receives in `frames`.
  async connect() {
    const socket = io(this.url + "/lv", { transports: ["websocket"], reconnection: false, forceNew: true });
    this.sockets.push(socket);
    socket.frames = [];
    socket.on("frame", (text) => socket.frames.push(text));
    socket.onAny((name, ...args) => this.record.event(name, args));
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

module.exports = {
  ServiceProcess, freePort, until, next, pause, recordEvents, eventFrom, withService, json, token, bearer,
};
