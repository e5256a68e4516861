"""Engine.IO and Socket.IO wire behaviour of examples/sio_echo, driven with raw HTTP
requests and WebSocket frames where the clients would never misbehave.

    protocol_test.py <sio_echo binary> [unittest arguments]
"""
import json
import socket
import sys
import threading
import time
import unittest

import requests
import websocket

from echo_server import RELAXED_HEARTBEAT, EchoServer

server = None


def setUpModule():
    global server
    server = EchoServer(sys.argv[1])


def tearDownModule():
    server.stop()


def packets(body):
    return body.split("\x1e")


class Polling:
    """One Engine.IO session over raw long-polling requests."""

    def __init__(self, path="/socket.io/", on=None):
        self.http = requests.Session()
        self.base = f"{(on or server).url}{path}?EIO=4&transport=polling"
        response = self.http.get(self.base, timeout=3)
        assert response.status_code == 200, response.text
        self.handshake = response
        self.open = json.loads(response.text[1:])
        self.sid = self.open["sid"]
        self.url = f"{self.base}&sid={self.sid}"

    def get(self, timeout=3):
        return self.http.get(self.url, timeout=timeout)

    def post(self, body):
        return self.http.post(self.url, data=body.encode(), timeout=3)

    def receive_until(self, predicate, timeout=3):
        """Polls, answering pings, until a packet satisfies predicate; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            response = self.get()
            assert response.status_code == 200, response.text
            for packet in packets(response.text):
                if packet == "2":
                    self.post("3")
                elif predicate(packet):
                    return packet
        raise AssertionError("expected packet did not arrive")

    def join(self, namespace_packet="40"):
        self.post(namespace_packet)
        return self.receive_until(lambda p: p.startswith("40"))

    def close(self):
        self.http.close()


def ws_url(path="/socket.io/", sid=None):
    url = f"ws://127.0.0.1:{server.port}{path}?EIO=4&transport=websocket"
    return url + (f"&sid={sid}" if sid else "")


def error_of(response):
    return response.status_code, response.json()


class HandshakeTest(unittest.TestCase):
    def test_open_packet_lists_exactly_the_session_settings(self):
        session = Polling()
        self.assertEqual(list(session.open), ["sid", "upgrades", "pingInterval", "pingTimeout", "maxPayload"])
        self.assertEqual(session.open["upgrades"], ["websocket"])
        self.assertEqual((session.open["pingInterval"], session.open["pingTimeout"], session.open["maxPayload"]),
                         (300, 200, 1000000))
        self.assertEqual(len(session.sid), 20)
        self.assertNotEqual(Polling().sid, session.sid)
        self.assertEqual(session.handshake.headers["Set-Cookie"],
                         f"session={session.sid}; Path=/; SameSite=Lax; HttpOnly")

    def test_websocket_handshake_without_upgrades(self):
        ws = websocket.create_connection(ws_url(), timeout=3)
        self.addCleanup(ws.close)
        self.assertIn("session=", ws.getheaders().get("set-cookie", ""))
        opened = json.loads(ws.recv()[1:])
        self.assertEqual(opened["upgrades"], [])
        self.assertEqual(list(opened), ["sid", "upgrades", "pingInterval", "pingTimeout", "maxPayload"])

    def test_bad_requests_answer_with_their_error_code(self):
        base = f"{server.url}/socket.io/"
        cases = [
            ("GET", "?EIO=4&transport=carrier-pigeon", 0, "Transport unknown"),
            ("GET", "?EIO=4&transport=polling&sid=unknown", 1, "Session ID unknown"),
            ("POST", "?EIO=4&transport=polling", 2, "Bad handshake method"),
            ("GET", "?EIO=4&transport=websocket", 3, "Bad request"),
            ("GET", "?EIO=3&transport=polling", 5, "Unsupported protocol version"),
            ("GET", "?transport=polling", 5, "Unsupported protocol version"),
        ]
        for method, query, code, message in cases:
            with self.subTest(query=query):
                response = requests.request(method, base + query, timeout=3)
                self.assertEqual(error_of(response), (400, {"code": code, "message": message}))

    def test_upgrade_for_an_unknown_session_is_refused(self):
        with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
            websocket.create_connection(ws_url(sid="unknown"), timeout=3)
        self.assertEqual(refused.exception.status_code, 400)


class PollingTest(unittest.TestCase):
    def test_post_answers_ok_and_get_joins_queued_packets(self):
        session = Polling()
        session.join()
        response = session.post('42["message",1]\x1e42["message",2]')
        self.assertEqual((response.status_code, response.text), (200, "ok"))
        self.assertTrue(response.headers["Content-Type"].startswith("text/html"))
        backs = []
        while len(backs) < 2:
            backs += [p for p in packets(session.get().text) if p.startswith('42["message-back"')]
        self.assertEqual(backs, ['42["message-back",1]', '42["message-back",2]'])

    def test_a_body_carries_at_most_16_packets(self):
        session = Polling()
        session.join()
        session.post("\x1e".join(f'42["message",{i}]' for i in range(40)))
        received = []
        while len(received) < 40:
            body = packets(session.get().text)
            self.assertLessEqual(len(body), 16)
            received += [json.loads(p[2:])[1] for p in body if p.startswith('42["message-back"')]
        self.assertEqual(received, list(range(40)))

    def test_binary_travels_as_base64(self):
        session = Polling()
        session.join()
        session.post('451-["message",{"_placeholder":true,"num":0}]\x1ebAAEC/w==')
        received = []
        while len(received) < 2:
            received += [p for p in packets(session.get().text) if p.startswith(("451-", "b"))]
        self.assertEqual(received, ['451-["message-back",{"_placeholder":true,"num":0}]', "bAAEC/w=="])

    def assert_closed(self, session):
        self.assertEqual(error_of(session.get()), (400, {"code": 1, "message": "Session ID unknown"}))

    def test_a_second_concurrent_get_closes_the_session(self):
        session = Polling()
        session.join()
        responses = []
        gets = [threading.Thread(target=lambda: responses.append(session.get())) for _ in range(2)]
        for get in gets:
            get.start()
        for get in gets:
            get.join(3)
        # Whichever came second is refused; the one held is answered with a close packet.
        refused = [r for r in responses if r.status_code == 400]
        held = [r for r in responses if r.status_code == 200]
        self.assertEqual([r.json() for r in refused], [{"code": 3, "message": "Bad request"}])
        self.assertIn("1", packets(held[0].text))
        self.assert_closed(session)

    def test_an_aborted_get_closes_the_session(self):
        quiet = EchoServer(sys.argv[1], {"--ping-interval": "60000"})  # nothing else closes it
        self.addCleanup(quiet.stop)
        http = requests.Session()
        self.addCleanup(http.close)
        base = f"{quiet.url}/socket.io/?EIO=4&transport=polling"
        sid = json.loads(http.get(base, timeout=3).text[1:])["sid"]
        http.post(f"{base}&sid={sid}", data="40", timeout=3)
        while '42["auth"' not in http.get(f"{base}&sid={sid}", timeout=3).text:
            pass  # drained, so that the next GET is held
        raw = socket.create_connection(("127.0.0.1", quiet.port))
        raw.sendall(f"GET /socket.io/?EIO=4&transport=polling&sid={sid} HTTP/1.1\r\n"
                    f"Host: 127.0.0.1\r\n\r\n".encode())
        raw.close()
        # POSTs do not compete with the GET; they tell whether the session still exists.
        deadline = time.monotonic() + 3
        while http.post(f"{base}&sid={sid}", data="6", timeout=3).status_code == 200:
            self.assertLess(time.monotonic(), deadline, "the session outlived its aborted GET")

    def test_a_close_from_the_client_answers_the_held_get_with_noop(self):
        quiet = EchoServer(sys.argv[1], {"--ping-interval": "60000"})  # no ping answers the GET
        self.addCleanup(quiet.stop)
        for _ in range(5):
            session = Polling(on=quiet)
            self.addCleanup(session.close)
            session.join()
            held = []
            get = threading.Thread(target=lambda: held.append(session.get()))
            get.start()
            time.sleep(0.1)  # for the GET to be held
            self.assertEqual(session.post("1").status_code, 200)
            get.join(3)
            if held[0].status_code == 200:  # else the close overtook the GET: try again
                break
        self.assertEqual((held[0].status_code, held[0].text), (200, "6"))
        self.assert_closed(session)

    def test_invalid_and_close_packets_end_the_session(self):
        for body, status in [("9", 400), ("", 400), ("b!!", 400), ("1", 200)]:
            with self.subTest(body=body):
                session = Polling()
                self.assertEqual(session.post(body).status_code, status)
                self.assert_closed(session)

    def test_a_post_over_max_payload_is_refused_with_413(self):
        session = Polling()
        session.join()
        response = session.post("4" + "x" * 1000001)
        self.assertEqual(response.status_code, 413)
        self.assert_closed(session)

    def test_malformed_socket_io_packets_close_only_that_connection(self):
        # The bystander waits unpolled meanwhile: a heartbeat it could miss would close it too.
        relaxed = EchoServer(sys.argv[1], RELAXED_HEARTBEAT)
        self.addCleanup(relaxed.stop)
        bystander = Polling(on=relaxed)
        bystander.join()
        for bad in ["4abc", "42{}", '42abc["message"]', "451-[\"m\"]\x1e42[\"m\"]"]:
            with self.subTest(packet=bad):
                session = Polling(on=relaxed)
                session.join()
                session.post(bad)
                self.assert_closed(session)
        bystander.post('42["message","alive"]')
        self.assertEqual(bystander.receive_until(lambda p: "message-back" in p), '42["message-back","alive"]')

    def test_a_session_that_joins_no_namespace_is_closed_after_the_connect_timeout(self):
        session = Polling()
        started = time.monotonic()
        while session.get().status_code == 200:
            session.post("3")
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assert_closed(session)

    def test_a_missing_pong_closes_the_session(self):
        session = Polling()
        session.join()
        body = session.get().text
        while "2" not in packets(body):
            body = session.get().text
        time.sleep(0.25)  # past the ping timeout; the next request finds the deadline passed
        self.assert_closed(session)


class UpgradeTest(unittest.TestCase):
    def probe(self, session):
        ws = websocket.create_connection(ws_url(sid=session.sid), timeout=3)
        self.addCleanup(ws.close)
        ws.send("2probe")
        self.assertEqual(ws.recv(), "3probe")
        return ws

    def test_upgrade_answers_the_pending_get_with_noop_and_retires_polling(self):
        session = Polling()
        session.join()
        pending = {}
        waiting = threading.Thread(target=lambda: pending.update(response=session.get()))
        waiting.start()
        # Held before the probe or sent after it, the GET comes back with a noop.
        ws = self.probe(session)
        waiting.join(3)
        self.assertEqual(pending["response"].text, "6")
        ws.send("5")
        ws.send('42["message","over websocket"]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back","over websocket"]')
        self.assertEqual(error_of(session.get()), (400, {"code": 3, "message": "Bad request"}))
        self.assertEqual(error_of(session.post("3")), (400, {"code": 3, "message": "Bad request"}))

    def test_a_second_websocket_for_the_same_session_is_closed(self):
        session = Polling()
        session.join()
        ws = self.probe(session)
        ws.send("5")
        second = websocket.create_connection(ws_url(sid=session.sid), timeout=3)
        self.addCleanup(second.close)
        opcode, _ = second.recv_data(control_frame=True)
        self.assertEqual(opcode, websocket.ABNF.OPCODE_CLOSE)
        ws.send('42["message","first still works"]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back","first still works"]')

    def test_no_ping_timeout_while_the_upgrade_is_in_flight(self):
        session = Polling()
        session.join()
        ws = self.probe(session)
        time.sleep(0.8)  # several ping periods without a pong, mid-upgrade
        ws.send("5")
        ws.send('42["message","survived"]')
        self.assertEqual(recv_skipping_pings(ws), '42["message-back","survived"]')


def recv_skipping_pings(ws):
    while True:
        message = ws.recv()
        if message == "2":
            ws.send("3")
        else:
            return message


class WebSocketTest(unittest.TestCase):
    def connect(self, path="/socket.io/"):
        ws = websocket.create_connection(ws_url(path), timeout=3)
        self.addCleanup(ws.close)
        self.assertTrue(ws.recv().startswith("0{"))
        return ws

    def test_attachments_are_raw_binary_frames(self):
        ws = self.connect()
        ws.send("40")
        self.assertTrue(recv_skipping_pings(ws).startswith('40{"sid":'))
        recv_skipping_pings(ws)  # auth
        ws.send('451-["message",{"_placeholder":true,"num":0}]')
        ws.send_binary(b"\x00\x01\x02")
        self.assertEqual(recv_skipping_pings(ws), '451-["message-back",{"_placeholder":true,"num":0}]')
        opcode, data = ws.recv_data()
        self.assertEqual((opcode, data), (websocket.ABNF.OPCODE_BINARY, b"\x00\x01\x02"))

    def test_namespace_packets_carry_their_prefix(self):
        ws = self.connect()
        ws.send('40/custom,{"token":"123"}')
        self.assertRegex(recv_skipping_pings(ws), r'^40/custom,\{"sid":"[\w-]{20}"\}$')
        self.assertEqual(recv_skipping_pings(ws), '42/custom,["auth",{"token":"123"}]')
        ws.send("40/nowhere,")
        self.assertEqual(recv_skipping_pings(ws), '44/nowhere,{"message":"Invalid namespace"}')
        ws.send("41/custom,")
        ws.send('42/custom,["message","after leaving"]')
        ws.send("40")
        self.assertTrue(recv_skipping_pings(ws).startswith('40{"sid":'))

    def test_server_side_disconnect_is_sent_to_the_client(self):
        ws = self.connect()
        ws.send("40")
        recv_skipping_pings(ws)
        recv_skipping_pings(ws)  # auth
        ws.send('42["disconnect-me"]')
        self.assertEqual(recv_skipping_pings(ws), "41")


class EngineEchoTest(unittest.TestCase):
    def test_polling_echo_of_text_and_binary(self):
        session = Polling("/engine.io/")
        session.post("4hello\x1ebAQID")
        echoed = []
        while len(echoed) < 2:
            echoed += [p for p in packets(session.get().text) if p in ("4hello", "bAQID")]
        self.assertEqual(echoed, ["4hello", "bAQID"])

    def test_websocket_echo_of_text_and_binary(self):
        ws = websocket.create_connection(ws_url("/engine.io/"), timeout=3)
        self.addCleanup(ws.close)
        ws.recv()
        ws.send("4hello")
        self.assertEqual(recv_skipping_pings(ws), "4hello")
        ws.send_binary(b"\x01\x02\x03")
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_BINARY:
                break
            ws.send("3")
        self.assertEqual(data, b"\x01\x02\x03")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
