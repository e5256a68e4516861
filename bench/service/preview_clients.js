// Socket.IO clients of the preview benchmark (see preview_bench.py):
//   node preview_clients.js <service url> <unit> <clients> <selecting clients> <seconds>
// Connects the clients to /lv over WebSocket, lets the first <selecting clients> select the
// unit, warms up for a second, then prints "measuring", counts the frames every client gets
// for <seconds>, and prints {"frames_per_second": [...], "frame_bytes": n} on one line.
const { io } = require("socket.io-client");

const [url, unit, clients, selecting, seconds] = process.argv.slice(2);
const once = (emitter, event) => new Promise((resolve) => emitter.once(event, resolve));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  const sockets = [];
  for (let i = 0; i < Number(clients); i++) {
    const socket = io(url + "/lv", { transports: ["websocket"], reconnection: false, forceNew: true });
    socket.frames = 0;
    socket.on("frame", (text) => { socket.frames++; socket.lastSize = text.length; });
    await once(socket, "connected");
    sockets.push(socket);
  }
  for (const socket of sockets.slice(0, Number(selecting))) {
    socket.emit("select_unit", { unit });
    await once(socket, "unit_selected");
  }
  await pause(1000);
  sockets.forEach((socket) => { socket.frames = 0; });
  console.log("measuring");
  await pause(Number(seconds) * 1000);
  const counts = sockets.map((socket) => socket.frames / Number(seconds));
  console.log(JSON.stringify({ frames_per_second: counts, frame_bytes: sockets[0].lastSize || 0 }));
  sockets.forEach((socket) => socket.close());
})();
