"""Which web pages may call the service: the allowed origins on HTTP routes and on the
Socket.IO handshake, through the real binary."""

import json
import unittest

import requests
import websocket

from lvservice import Service

FRONT_END = "https://Frontend.test/app/index.html"
TOOL = "http://tools.test:8080"
# Every route that changes something, each with a body it accepts.
STATE_CHANGING = [
    ("/shutdown", None),
    ("/stop_hardware", None),
    ("/action", {}),
    ("/cancel", {}),
    ("/open_frontend", None),
    ("/sim/backend/behaviour", {"failure": "server_error"}),
]


def start(*args):
    # A browser that opens nothing, for /open_frontend.
    return Service("--simulate", *args, env={"BROWSER": "/bin/true"}).__enter__()


class AllowedOrigins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = [start("--fe-url", FRONT_END),
                        start("--allow-origin", TOOL, "--allow-origin", "https://second.test"),
                        start("--dev")]
        service, tools, dev = cls.services
        own = service.port
        # (name, service, Origin header or None, admitted)
        cls.table = [
            ("front end", service, "https://frontend.test", True),
            ("front end written otherwise", service, "HTTPS://FRONTEND.TEST:443", True),
            ("own address", service, f"http://127.0.0.1:{own}", True),
            ("own name", service, f"http://localhost:{own}", True),
            ("no Origin", service, None, True),
            ("another site", service, "https://evil.test", False),
            ("front end on another port", service, "https://frontend.test:8443", False),
            ("front end over http", service, "http://frontend.test", False),
            ("another local port", service, f"http://127.0.0.1:{own + 1}", False),
            ("opaque origin", service, "null", False),
            ("allowed on the command line", tools, TOOL, True),
            ("allowed second", tools, "https://second.test", True),
            ("default front end", tools, "https://app.lumivane.com", True),
            ("not allowed on the command line", tools, "https://evil.test", False),
            ("dev mode, another site", dev, "https://evil.test", True),
            ("dev mode, no Origin", dev, None, True),
        ]

    @classmethod
    def tearDownClass(cls):
        for service in cls.services:
            service.stop()

    @staticmethod
    def headers(origin, **more):
        return {**({"Origin": origin} if origin else {}), **more}

    def assert_cors(self, answer, origin, admitted):
        reflected = answer.headers.get("Access-Control-Allow-Origin")
        self.assertEqual(reflected, origin if admitted and origin else None)
        if reflected:
            self.assertEqual(answer.headers["Access-Control-Allow-Credentials"], "true")

    def test_state_changing_routes_refuse_origins_not_allowed(self):
        for name, service, origin, admitted in self.table:
            with self.subTest(name):
                for path, body in STATE_CHANGING:
                    answer = service.post(path, json=body, headers=self.headers(origin))
                    if admitted:
                        self.assertNotEqual(answer.status_code, 403, path)
                    else:
                        self.assertEqual(answer.status_code, 403, path)
                    self.assert_cors(answer, origin, admitted)
                # A refused request changed nothing.
                failure = service.get("/sim/devices").json()["backend"]["failure"]
                self.assertEqual(failure, "server_error" if admitted else "none")
                service.post("/sim/backend/behaviour", json={"failure": "none"})

    def test_reads_and_preflights_are_answered_with_cors_headers_only_for_allowed_origins(self):
        for name, service, origin, admitted in self.table:
            with self.subTest(name):
                ping = service.get("/api/ping", headers=self.headers(origin))
                self.assertEqual(ping.status_code, 200)
                self.assert_cors(ping, origin, admitted)
                if origin:
                    self.assertIn("Origin", ping.headers["Vary"])
                    asks = {"Access-Control-Request-Method": "POST",
                            "Access-Control-Request-Headers": "content-type, authorization"}
                    preflight = requests.options(service.base + "/action", timeout=5,
                                                 headers=self.headers(origin, **asks))
                    self.assertLess(preflight.status_code, 300)
                    self.assert_cors(preflight, origin, admitted)

    def test_socketio_polling_handshake_opens_only_for_allowed_origins(self):
        for name, service, origin, admitted in self.table:
            with self.subTest(name):
                answer = service.get("/socket.io/?EIO=4&transport=polling",
                                     headers=self.headers(origin))
                if admitted:
                    self.assertEqual(answer.status_code, 200)
                    self.assertIn("sid", json.loads(answer.text[1:]))
                else:
                    self.assertEqual((answer.status_code, answer.json()),
                                     (403, {"code": 4, "message": "Forbidden"}))
                    self.assertNotIn("Set-Cookie", answer.headers)
                self.assert_cors(answer, origin, admitted)

    def test_socketio_websocket_handshake_opens_only_for_allowed_origins(self):
        for name, service, origin, admitted in self.table:
            with self.subTest(name):
                url = f"ws://127.0.0.1:{service.port}/socket.io/?EIO=4&transport=websocket"
                options = {"origin": origin} if origin else {"suppress_origin": True}
                if admitted:
                    ws = websocket.create_connection(url, timeout=5, **options)
                    self.assertIn("sid", json.loads(ws.recv()[1:]))
                    ws.close()
                else:
                    with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
                        websocket.create_connection(url, timeout=5, **options)
                    self.assertEqual(refused.exception.status_code, 403)


if __name__ == "__main__":
    unittest.main()
