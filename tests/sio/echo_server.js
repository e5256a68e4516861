// Starts examples/sio_echo on a free port for one test file and collects its log.
const { spawn } = require("node:child_process");

const PROTOCOL_OPTIONS = [
  "--ping-interval", "300", "--ping-timeout", "200",
  "--max-payload", "1000000", "--connect-timeout", "1000",
  "--max-buffered-bytes", "1000000",
];

// `overrides` replace protocol options, e.g. ["--ping-timeout", "5000"].
async function startEchoServer(binary, overrides = []) {
  const options = [...PROTOCOL_OPTIONS];
  for (let i = 0; i < overrides.length; i += 2) options[options.indexOf(overrides[i]) + 1] = overrides[i + 1];
  const child = spawn(binary, ["--port", "0", ...options], { stdio: ["ignore", "pipe", "pipe"] });
  const server = { child, log: "", url: null };
  child.stderr.on("data", (chunk) => { server.log += chunk; });
  server.url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening on (\d+)/.exec(out);
      if (match) resolve(`http://127.0.0.1:${match[1]}`);
    });
    child.on("exit", (code) => reject(new Error(`sio_echo exited with ${code}: ${server.log}`)));
  });
  // A server that does not stop within seconds is killed and reported; so is one that stops
  // with a failure (a sanitized build reports what it leaked in its exit status).
  server.stop = () => new Promise((resolve, reject) => {
    child.removeAllListeners("exit");
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("sio_echo did not stop on SIGTERM"));
    }, 5000);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`sio_echo stopped with ${signal ?? code}: ${server.log}`));
    });
    child.kill("SIGTERM");
  });
  return server;
}

// For floods: a heartbeat that a client busy receiving cannot miss.
const RELAXED_HEARTBEAT = ["--ping-interval", "1000", "--ping-timeout", "5000"];

module.exports = { startEchoServer, RELAXED_HEARTBEAT };
