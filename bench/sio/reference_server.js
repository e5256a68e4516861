// The reference Node server (socket.io 4.8) with the handlers of examples/sio_fanout.
//   node reference_server.js      prints "listening on PORT"
const { createServer } = require("node:http");
const { Server } = require("socket.io");

const http = createServer();
const io = new Server(http, { transports: ["polling", "websocket"] });
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
const yieldToEventLoop = () => new Promise((resolve) => setImmediate(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function runScenario(scenario, seconds = 10) {
  const loop = scenario === "a";
  const pad = "x".repeat(loop ? 1024 : 40 * 1024);
  const end = performance.now() + seconds * 1000;
  let seq = 0;
  while (performance.now() < end) {
    if (loop) {
      for (let i = 0; i < 10; i++) io.emit("tick", { seq: seq++, t: nowUs(), pad });
      await yieldToEventLoop();
    } else {
      io.emit("tick", { seq: seq++, t: nowUs(), pad });
      await sleep(100);
    }
  }
  io.emit("done", { sent: seq });
}

io.on("connection", (socket) => socket.on("start", (scenario, seconds) => runScenario(scenario, seconds)));
http.listen(0, "127.0.0.1", () => console.log(`listening on ${http.address().port}`));
process.on("SIGTERM", () => process.exit(0));
