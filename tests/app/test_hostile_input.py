"""Input meant to crash or confuse the service, through the real binary: JSON nested far
deeper than any real message, on every way in, and request framing that a proxy in front
could read differently from the service."""

import http.server
import json
import socket
import threading
import unittest

import requests
import websocket

from lvservice import Service, bearer

AUTH = bearer("hostile-input")


def nested(depth, inner=""):
    return "[" * depth + inner + "]" * depth


def deep_then_key(depth):
    """An object whose deep value is followed by another key: growing the object copies
    the value."""
    return '{"url": ' + nested(depth) + ', "serial_number": "K47310-0001"}'


class Engine:
    """A raw Engine.IO WebSocket session joined to /lv."""

    def __init__(self, service):
        self.ws = websocket.create_connection(
            f"ws://127.0.0.1:{service.port}/socket.io/?EIO=4&transport=websocket", timeout=5)
        assert self.ws.recv().startswith("0")
        self.ws.send("40/lv,")
        assert self.receive_until(lambda p: p.startswith("40/lv,"))
        assert "connected" in self.receive_until(lambda p: p.startswith("42/lv,"))

    def receive_until(self, predicate):
        while True:
            packet = self.ws.recv()
            if packet == "2":
                self.ws.send("3")
            elif predicate(packet):
                return packet

    def closed_by_server(self):
        """Whether the server closes the connection (within the socket's time-out)."""
        try:
            while self.ws.recv():
                pass
        except websocket.WebSocketConnectionClosedException:
            pass
        except websocket.WebSocketTimeoutException:
            return False
        return True

    def close(self):
        self.ws.close()


class DeepReply(http.server.BaseHTTPRequestHandler):
    """A backend whose every answer nests far too deep."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = nested(100000).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def assert_still_serving(test, service):
    test.assertIsNone(service.process.poll(), service.output())
    test.assertEqual(service.get("/api/ping").json(), {"version": "4.3.2"})


class DeepNesting(unittest.TestCase):
    """Each case on a service of its own, so that a crash shows as the case that caused it."""

    def test_bodies_nested_too_deep_are_refused_as_invalid_json(self):
        cases = [
            ("/action", deep_then_key(100000)),
            ("/cancel", '{"serial_number": ' + nested(100000) + ', "x": 1}'),
            ("/sim/cameras/SIMQM0001/stone", '{"x": ' + nested(100000) + ', "y": 1}'),
            ("/sim/backend/behaviour", '{"failure": ' + nested(100000) + ', "delay_ms": 0}'),
            ("/action", nested(65)),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body[:20]), Service("--simulate") as service:
                answer = service.post(path, data=body, headers={**AUTH, "Content-Type": "application/json"})
                self.assertEqual(answer.status_code, 400)
                self.assertEqual([(d["loc"], d["type"]) for d in answer.json()["detail"]],
                                 [(["body"], "json_invalid")])
                assert_still_serving(self, service)

    def test_socketio_packets_nested_too_deep_are_dropped_with_their_connection(self):
        placeholder = '{"_placeholder":true,"num":0}'
        cases = [
            ("user_input of 50000 arrays", ['42/lv,["user_input",' + nested(50000) + "]"]),
            ("binary event of 30000 arrays", ['451-/lv,["user_input",' + nested(30000, placeholder) + "]", b"\x01"]),
            ("deep value before a key", ['42/lv,["user_input",' + deep_then_key(100000) + "]"]),
            ("one level too deep", ['42/lv,["user_input",' + nested(64) + "]"]),
        ]
        for name, messages in cases:
            with self.subTest(name), Service() as service:
                engine = Engine(service)
                self.addCleanup(engine.close)
                for message in messages:
                    if isinstance(message, bytes):
                        engine.ws.send_binary(message)
                    else:
                        engine.ws.send(message)
                self.assertTrue(engine.closed_by_server())
                assert_still_serving(self, service)
                Engine(service).close()  # a new connection is served

    def test_a_backend_reply_nested_too_deep_is_not_json(self):
        backend = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DeepReply)
        threading.Thread(target=backend.serve_forever, daemon=True).start()
        self.addCleanup(backend.server_close)
        self.addCleanup(backend.shutdown)
        url = f"http://127.0.0.1:{backend.server_address[1]}/v2/"
        with Service("--simulate") as service:
            answer = service.get("/scan_hardware", params={"backend_url": url}, headers=AUTH)
            self.assertEqual(answer.status_code, 500)
            assert_still_serving(self, service)


class OnOneService(unittest.TestCase):
    """Cases that share one service."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()


class AtTheDepthLimit(OnOneService):
    def test_a_body_is_read(self):
        body = '{"serial_number": "K47310-0001", "x": ' + nested(63) + "}"
        answer = self.service.post("/cancel", data=body)
        self.assertEqual((answer.status_code, answer.json()["error_message"]), (400, "Selected unit is not active"))

    def test_a_socketio_packet_is_handled(self):
        engine = Engine(self.service)
        self.addCleanup(engine.close)
        engine.ws.send('42/lv,["select_unit",' + nested(63) + "]")
        self.assertTrue(engine.receive_until(lambda p: p.startswith('42/lv,["error"')))


def exchange(service, raw, timeout=3.0):
    """Sends raw bytes on a new connection; what comes back until the server closes it,
    and whether it did."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=timeout) as connection:
        connection.sendall(raw)
        received = b""
        try:
            while chunk := connection.recv(65536):
                received += chunk
        except socket.timeout:
            return received, False
        return received, True


def post(path, headers, body):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + "".join(f"{h}\r\n" for h in headers) + "\r\n").encode() + body


def chunked(data):
    return f"{len(data):x}\r\n".encode() + data + b"\r\n0\r\n\r\n"


class TransferCoding(OnOneService):
    def test_only_chunked_alone_is_accepted(self):
        smuggled = b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        cancel = json.dumps({"serial_number": "K47310-0001"}).encode()
        cases = [
            (["Transfer-Encoding: chunked, chunked"], smuggled, 400),
            (["Transfer-Encoding: gzip, chunked"], chunked(cancel), 501),
            (["Transfer-Encoding: gzip", "Transfer-Encoding: chunked"], chunked(cancel), 501),
            (["Transfer-Encoding: gzip"], smuggled, 501),
            (["Transfer-Encoding: chunked", "Transfer-Encoding: chunked"], smuggled, 400),
            (["Transfer-Encoding: chunked,"], chunked(cancel), 501),
        ]
        for headers, body, status in cases:
            with self.subTest(headers=headers):
                received, closed = exchange(self.service, post("/cancel", headers, body))
                self.assertTrue(received.startswith(f"HTTP/1.1 {status} ".encode()), received[:80])
                self.assertEqual(received.count(b"HTTP/1.1 "), 1, received)
                self.assertTrue(closed)

    def test_a_chunked_body_is_read_and_the_connection_kept(self):
        cancel = json.dumps({"serial_number": "K47310-0001"}).encode()
        request = post("/cancel", ["Transfer-Encoding:  Chunked "], chunked(cancel))
        ping = b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        received, closed = exchange(self.service, request + ping)
        self.assertTrue(received.startswith(b"HTTP/1.1 400 "), received[:80])
        self.assertIn(b"Selected unit is not active", received)
        self.assertEqual(received.count(b"HTTP/1.1 "), 2)
        self.assertTrue(received.endswith(b'{"version":"4.3.2"}'), received[-80:])
        self.assertTrue(closed)


if __name__ == "__main__":
    unittest.main()
