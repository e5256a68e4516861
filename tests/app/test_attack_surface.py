"""What a hostile page or peer can reach through the real binary: files outside the data
folders, guessable session ids, the simulated workstation's controls on a real one, inputs
without bounds, and the refusals of pages from origins not allowed."""

import json
import pathlib
import re
import shutil
import socket
import struct
import tempfile
import unittest
from urllib.parse import quote

import websocket

from lvservice import BINARY, Service, SharedService
from test_hostile_input import Engine, exchange

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
SECRET = "the text of a file outside the data folders"
EVIL = "https://evil.test"


def raw_get(service, target, headers=()):
    """Status and body of a GET sent with `target` exactly as given."""
    request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    request += "".join(f"{header}\r\n" for header in headers) + "\r\n"
    received, _ = exchange(service, request.encode("latin-1"))
    head, _, body = received.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


class DataFolders(unittest.TestCase):
    """A packaged build (its data beside the binary), so that the test owns what lies outside
    its static and template folders: a secret file in the package and one above it, and links
    inside the folders that lead to them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.folder.name)
        package = root / "package"
        package.mkdir()
        shutil.copy(BINARY, package / "lv-service")
        (package / "lv-service.packaged").write_text("")
        for data in ("templates", "static"):
            shutil.copytree(SOURCE_TREE / data, package / data)
        cls.secret = root / "secret.txt"
        for secret in (cls.secret, package / "secret.txt"):
            secret.write_text(SECRET)
        (package / "static" / "outside").symlink_to(root)
        (package / "static" / "outside.txt").symlink_to(cls.secret)
        (package / "templates" / "dev_ui.html").unlink()
        (package / "templates" / "dev_ui.html").symlink_to(cls.secret)
        cls.service = Service(binary=str(package / "lv-service"),
                              env={"XDG_STATE_HOME": str(root / "state")}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.folder.cleanup()

    def test_the_static_files_are_the_packages(self):
        status, body = raw_get(self.service, "/static/css/lv.css")
        self.assertEqual(status, 200)
        self.assertEqual(body, (SOURCE_TREE / "static" / "css" / "lv.css").read_bytes())

    def test_no_way_out_of_the_static_folder(self):
        absolute = str(self.secret)
        cases = [
            ("dot segments", "/static/../secret.txt"),
            ("dot segments below a folder", "/static/css/../../secret.txt"),
            ("two levels up", "/static/../../secret.txt"),
            ("encoded dots", "/static/%2e%2e/secret.txt"),
            ("encoded dots and slash", "/static/%2E%2E%2Fsecret.txt"),
            ("double-encoded dots", "/static/%252e%252e/secret.txt"),
            ("double-encoded slash", "/static/..%252fsecret.txt"),
            ("overlong UTF-8 dots", "/static/%c0%ae%c0%ae/secret.txt"),
            ("overlong UTF-8 slash", "/static/..%c0%afsecret.txt"),
            ("backslash", "/static/..\\secret.txt"),
            ("encoded backslash", "/static/..%5c..%5csecret.txt"),
            ("absolute path", "/static/" + absolute),
            ("encoded absolute path", "/static/" + quote(absolute, safe="")),
            ("link to a folder outside", "/static/outside/secret.txt"),
            ("link to a file outside", "/static/outside.txt"),
            ("NUL before an extension", "/static/outside.txt%00.css"),
            ("absolute-form target", "http://127.0.0.1/static/../secret.txt"),
            ("alignment image route", "/alignment/../secret.txt"),
            ("under the browser client", "/socket.io/socket.io.min.js/../../secret.txt"),
        ]
        for name, target in cases:
            with self.subTest(name, target=target):
                status, body = raw_get(self.service, target)
                self.assertIn(status, (400, 404))
                self.assertNotIn(SECRET.encode(), body)

    def test_a_template_linked_out_of_its_folder_is_not_served(self):
        status, body = raw_get(self.service, "/dev")
        self.assertEqual(status, 500)
        self.assertNotIn(SECRET.encode(), body)
        self.assertEqual(raw_get(self.service, "/debug")[0], 200)


ID = re.compile(r"[A-Za-z0-9_-]{20}")


def polling_handshake(service):
    """The session id of a new polling session, and the "session" cookie it set."""
    answer = service.get("/socket.io/?EIO=4&transport=polling")
    return json.loads(answer.text[1:])["sid"], answer.cookies.get("session")


class SessionIds(unittest.TestCase):
    def test_ids_are_unique_and_random_across_handshakes_and_processes(self):
        with Service() as service:
            ids = []
            for _ in range(200):
                sid, cookie = polling_handshake(service)
                self.assertEqual(cookie, sid)
                ids.append(sid)
            for _ in range(10):
                ws = websocket.create_connection(
                    f"ws://127.0.0.1:{service.port}/socket.io/?EIO=4&transport=websocket", timeout=5)
                sid = json.loads(ws.recv()[1:])["sid"]
                self.assertEqual(ws.getheaders()["set-cookie"].split(";")[0], f"session={sid}")
                ws.send("40/lv,")
                joined = ws.recv()
                self.assertTrue(joined.startswith("40/lv,"), joined)
                ids += [sid, json.loads(joined[len("40/lv,"):])["sid"]]
                ws.close()
        with Service() as other:
            ids.append(polling_handshake(other)[0])
        for sid in ids:
            self.assertRegex(sid, ID)
        self.assertEqual(len(set(ids)), len(ids))
        # A counter or a clock would repeat characters at most positions; 200 random ids
        # show some 62 of the 64 characters at each.
        for position in range(20):
            self.assertGreater(len({sid[position] for sid in ids[:200]}), 40, position)


# Every scene route of the built-in simulated workstation.
SCENE_ROUTES = ["/sim/devices", "/sim/tagboard", "/sim/backend/behaviour"] + [
    f"/sim/{kind}/{serial}/{action}"
    for kind, serial, actions in [
        ("cameras", "SIMQM0001", ["stone", "scene", "frame_faults", "unplug", "replug"]),
        ("pads", "SIMTAG01A", ["lay", "lift", "faults", "unplug", "replug"]),
        ("controllers", "SIMARD0001", ["faults", "position", "button", "unplug", "replug"]),
    ]
    for action in actions
]


class SceneRoutes(unittest.TestCase):
    def test_exist_only_in_simulated_mode(self):
        with Service("--simulate") as simulated:
            for path in SCENE_ROUTES:
                with self.subTest(path):
                    # A GET changes nothing: the scene's POST routes answer 405.
                    self.assertIn(simulated.get(path).status_code, (200, 405))
        with Service() as real:
            for path in SCENE_ROUTES:
                with self.subTest(path):
                    self.assertEqual(real.get(path).status_code, 404)
                    self.assertEqual(real.post(path, json={}).status_code, 404)


BODY_LIMIT = 8 * 1024 * 1024
HEADER_LIMIT = 16 * 1024
MESSAGE_LIMIT = 1_000_000  # the Engine.IO maxPayload
CANCEL = b'{"serial_number": "K47310-0001"}'


def post(headers, body=b""):
    return (b"POST /cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + b"".join(h.encode() + b"\r\n" for h in headers) + b"\r\n" + body)


def chunks(count, size):
    chunk = f"{size:x}\r\n".encode() + b" " * size + b"\r\n"
    return chunk * count + b"0\r\n\r\n"


def sent_while_answered(service, raw):
    """The answer's status line to `raw`, which the service may refuse before it is all sent."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as connection:
        try:
            connection.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass
        received = b""
        try:
            while b"\r\n" not in received and (chunk := connection.recv(4096)):
                received += chunk
        except ConnectionResetError:
            pass
        return received.split(b"\r\n")[0].decode()


def closed_by_server(ws, send=None):
    """Whether the server closes the WebSocket (within its time-out), after `send` when given;
    the close code it gave, or None when the connection ended without one first."""
    try:
        if send:
            ws.send(send)
        while (frame := ws.recv_data(control_frame=True))[0] != websocket.ABNF.OPCODE_CLOSE:
            pass
        return True, struct.unpack("!H", frame[1][:2])[0]
    except websocket.WebSocketTimeoutException:
        return False, None
    except (websocket.WebSocketConnectionClosedException, ConnectionError):
        return True, None


class Bounds(SharedService):
    def test_http_requests_beyond_the_limits_are_refused(self):
        at_limit = CANCEL + b" " * (BODY_LIMIT - len(CANCEL))
        cases = [
            ("body at the limit", post([f"Content-Length: {BODY_LIMIT}"], at_limit), 400),
            ("body declared over the limit", post([f"Content-Length: {BODY_LIMIT + 1}"]), 413),
            ("body sent over the limit", post([f"Content-Length: {BODY_LIMIT + 1}"], at_limit + b" "), 413),
            ("chunked body over the limit",
             post(["Transfer-Encoding: chunked"], chunks(BODY_LIMIT // 65536 + 1, 65536)), 413),
            ("headers under the limit", post(["X-Filler: " + "a" * (HEADER_LIMIT // 2),
                                              f"Content-Length: {len(CANCEL)}"], CANCEL), 400),
            ("one header over the limit", post(["X-Filler: " + "a" * HEADER_LIMIT]), 431),
            ("many headers over the limit",
             post([f"X-Filler-{i}: " + "a" * 40 for i in range(HEADER_LIMIT // 40)]), 431),
            ("target over the limit",
             f"GET /api/ping?x={'a' * HEADER_LIMIT} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode(), 431),
        ]
        for name, raw, status in cases:
            with self.subTest(name):
                self.assertTrue(sent_while_answered(self.service, raw).startswith(f"HTTP/1.1 {status} "))
        self.assertEqual(self.service.get("/api/ping").status_code, 200)

    def test_socketio_messages_beyond_the_limits_end_their_connection(self):
        filler = "x" * (MESSAGE_LIMIT - len('42/lv,["user_input",""]'))
        cases = [
            ("message over the limit", ['42/lv,["user_input","' + filler + 'x"]'], True),
            ("message at the limit", ['42/lv,["user_input","' + filler + '"]'], False),
            ("more than 10 attachments", ['4511-/lv,["user_input",{"_placeholder":true,"num":0}]'], True),
        ]
        for name, messages, closed in cases:
            with self.subTest(name):
                engine = Engine(self.service)
                self.addCleanup(engine.close)
                for message in messages[:-1]:
                    engine.ws.send(message)
                if closed:
                    self.assertEqual(closed_by_server(engine.ws, messages[-1])[0], True)
                else:
                    engine.ws.send(messages[-1])
                    engine.ws.send('42/lv,["select_unit","NOSUCH-0001"]')
                    self.assertTrue(engine.receive_until(lambda p: p.startswith('42/lv,["error"')))
        Engine(self.service).close()  # still served

    def test_a_polling_body_over_the_limit_is_refused_with_413(self):
        sid, _ = polling_handshake(self.service)
        url = f"/socket.io/?EIO=4&transport=polling&sid={sid}"
        self.assertEqual(self.service.post(url, data="4" + "x" * MESSAGE_LIMIT).status_code, 413)


class RelayBounds(unittest.TestCase):
    def test_a_message_over_the_relay_limit_ends_the_link(self):
        with Service("--simulate") as service:
            relay_port = service.get("/sim/devices").json()["tag_board"]["relay_port"]
            self.assertEqual(service.get("/tagdeck_proxy_ip?target_ip=127.0.0.2").status_code, 200)
            url = f"ws://127.0.0.1:{relay_port}/"
            link = websocket.create_connection(url, timeout=5, suppress_origin=True)
            closed, code = closed_by_server(link, "x" * ((1 << 20) + 1))
            self.assertTrue(closed)
            self.assertIn(code, (None, 1009))  # message too big, when the code arrives first
            websocket.create_connection(url, timeout=5, suppress_origin=True).close()  # still served


class OtherSites(unittest.TestCase):
    """Refusals of pages from origins not allowed beyond the handshake and the methods that
    change something (test_cross_origin.py): the requests of an open session, the GET routes
    that act, a page's request without an Origin header, and the tag-board relay."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--simulate", "--fe-url", "https://frontend.test").__enter__()
        cls.relay_port = cls.service.get("/sim/devices").json()["tag_board"]["relay_port"]

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_an_open_session_is_not_served_to_another_site(self):
        sid, _ = polling_handshake(self.service)
        url = f"/socket.io/?EIO=4&transport=polling&sid={sid}"
        self.assertEqual(self.service.post(url, data="40/lv,", headers={"Origin": EVIL}).status_code, 403)
        self.assertEqual(self.service.get(url, headers={"Origin": EVIL}).status_code, 403)
        with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
            websocket.create_connection(f"ws://127.0.0.1:{self.service.port}{url.replace('polling', 'websocket')}",
                                        timeout=5, origin=EVIL)
        self.assertEqual(refused.exception.status_code, 403)
        self.assertEqual(self.service.post(url, data="40/lv,").text, "ok")  # still open

    def test_routes_that_act_refuse_other_sites_with_or_without_origin(self):
        acting = [("GET", "/tagdeck_proxy_ip?target_ip=127.0.0.9"), ("GET", "/scan_hardware"),
                  ("GET", "/api/local_ip"), ("POST", "/stop_hardware")]
        cases = [
            ("another site", {"Origin": EVIL}),
            ("opaque origin", {"Origin": "null"}),
            ("another site without Origin", {"Sec-Fetch-Site": "cross-site"}),
            ("a sibling site without Origin", {"Sec-Fetch-Site": "same-site"}),
        ]
        for name, headers in cases:
            for method, path in acting:
                with self.subTest(name, path=path):
                    self.assertEqual(self.service.request(method, path, headers=headers).status_code, 403)
        # Refused, they changed nothing: the relay's target is still unset.
        self.assertEqual(self.service.get("/tagdeck_proxy_ip?target_ip=127.0.0.2").json()["message"],
                         "updated target ip")
        admitted = [{}, {"Origin": "https://frontend.test"}, {"Sec-Fetch-Site": "same-origin"},
                    {"Sec-Fetch-Site": "none"}]
        for headers in admitted:
            with self.subTest("admitted", headers=headers):
                answer = self.service.get("/tagdeck_proxy_ip?target_ip=127.0.0.2", headers=headers)
                self.assertEqual(answer.json()["message"], "ip already saved")

    def test_the_relay_opens_only_for_allowed_origins(self):
        self.service.get("/tagdeck_proxy_ip?target_ip=127.0.0.2")
        url = f"ws://127.0.0.1:{self.relay_port}/"
        for origin in (EVIL, "null", f"http://127.0.0.1:{self.relay_port}"):
            with self.subTest(origin):
                with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
                    websocket.create_connection(url, timeout=5, origin=origin)
                self.assertEqual(refused.exception.status_code, 403)
        for options in ({"origin": "https://frontend.test"}, {"origin": f"http://127.0.0.1:{self.service.port}"},
                        {"suppress_origin": True}):
            with self.subTest(options=options):
                link = websocket.create_connection(url, timeout=5, **options)
                link.send("through the relay")
                while link.recv() != "through the relay":
                    pass
                link.close()


if __name__ == "__main__":
    unittest.main()
