// Starts the real lv-service binary on free loopback ports and stops it again.
const { spawn } = require("node:child_process");
const net = require("node:net");

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitForPing(base, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`lv-service exited early with code ${child.exitCode}`);
    try {
      if ((await fetch(base + "/api/ping", { signal: AbortSignal.timeout(1000) })).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("lv-service did not answer /api/ping");
}

// Resolves to {base, output(), stop()} once the service answers its health check.
async function startService(binary, args = [], timeoutMs = 15000) {
  const port = await freePort();
  const child = spawn(binary, ["--headless", "--port", String(port), "--relay-port", String(await freePort()), ...args],
    { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => { output += chunk; });
  child.stderr.on("data", (chunk) => { output += chunk; });
  const base = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
    await exited;
    clearTimeout(killer);
  };
  try {
    await waitForPing(base, child, timeoutMs);
  } catch (failure) {
    await stop();
    throw new Error(`${failure.message}\n${output}`);
  }
  return { base, output: () => output, stop };
}

module.exports = { startService };
