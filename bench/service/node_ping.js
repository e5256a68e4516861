// The peer the service's start-up and /api/ping throughput are compared with.
const http = require("http");
const port = Number(process.argv[2] || 5000);
const body = JSON.stringify({ version: "4.3.2" });
http
  .createServer((req, res) => {
    if (req.method === "GET" && req.url === "/api/ping") {
      res.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
      res.end(body);
    } else {
      res.writeHead(404);
      res.end();
    }
  })
  .listen(port, "127.0.0.1");
