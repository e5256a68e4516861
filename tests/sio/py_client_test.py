"""The Python Socket.IO client against examples/sio_echo over one transport mode.

    py_client_test.py <sio_echo binary> polling|websocket|upgrade [unittest arguments]
"""
import queue
import socket
import sys
import time
import unittest

import engineio
import socketio
import websocket

from echo_server import RELAXED_HEARTBEAT, EchoServer

BINARY, MODE = sys.argv[1], sys.argv[2]
TRANSPORTS = {"polling": ["polling"], "websocket": ["websocket"], "upgrade": ["polling", "websocket"]}[MODE]
EXPECTED_TRANSPORT = "polling" if MODE == "polling" else "websocket"
server = None


def setUpModule():
    global server
    server = EchoServer(BINARY)


def tearDownModule():
    server.stop()
    if "-v" in sys.argv:
        print("".join(server._log)[-4000:])


class Events:
    """Records the events a client receives so that tests can wait for them."""

    def __init__(self, client, namespace="/"):
        self._queues = {}
        self._client = client
        self._namespace = namespace

    def listen(self, *events):
        for event in events:
            q = self._queues.setdefault(event, queue.Queue())
            self._client.on(event, (lambda q: lambda *args: q.put(args))(q), namespace=self._namespace)
        return self

    def next(self, event, timeout=3.0):
        try:
            return self._queues[event].get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no '{event}' within {timeout} s") from None


class PythonClientTest(unittest.TestCase):
    def setUp(self):
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.disconnect()

    def client(self, **options):
        client = socketio.Client(reconnection=options.pop("reconnection", False), **options)
        self.clients.append(client)
        return client

    def connect(self, client, namespaces=("/",), auth=None, url=None, wait_timeout=5):
        client.connect(url or server.url, transports=TRANSPORTS, namespaces=list(namespaces), auth=auth,
                       wait_timeout=wait_timeout)
        self.assertEqual(client.transport(), EXPECTED_TRANSPORT)

    def connected_client(self, *events, url=None, **options):
        client = self.client(**options)
        recorder = Events(client).listen("auth", *events)
        self.connect(client, url=url)
        recorder.next("auth")
        return client, recorder

    def test_connect_carries_the_auth_object(self):
        client = self.client()
        events = Events(client).listen("auth")
        self.connect(client, auth={"token": "123"})
        self.assertEqual(events.next("auth"), ({"token": "123"},))

        bare = self.client()
        bare_events = Events(bare).listen("auth")
        self.connect(bare)
        self.assertEqual(bare_events.next("auth"), ({},))

    def test_events_both_ways_keep_every_argument(self):
        client, events = self.connected_client("message-back")
        client.emit("message", (1, "two", {"three": [3, {"four": None}]}))
        self.assertEqual(events.next("message-back"), (1, "two", {"three": [3, {"four": None}]}))

    def test_acks_both_ways(self):
        client, events = self.connected_client("emit-with-ack-answer")
        self.assertEqual(client.call("message-with-ack", (1, {"a": 2}), timeout=3), (1, {"a": 2}))

        client.on("emit-with-ack", lambda *args: ("answered", *args))
        client.emit("emit-with-ack", ("x", 5))
        self.assertEqual(events.next("emit-with-ack-answer"), ("answered", "x", 5))

    def test_binary_arguments_also_nested(self):
        client, events = self.connected_client("message-back")
        client.emit("message", (b"\x00\x01\xff", {"inner": {"bytes": b"nested", "text": "t"}}))
        self.assertEqual(events.next("message-back"), (b"\x00\x01\xff", {"inner": {"bytes": b"nested", "text": "t"}}))

    def test_a_200_kb_payload(self):
        client, events = self.connected_client("message-back")
        big = "é" * (100 * 1024)
        client.emit("message", big)
        self.assertEqual(events.next("message-back"), (big,))

    def test_40_emits_in_a_row(self):
        client, events = self.connected_client("message-back")
        for i in range(40):
            client.emit("message", i)
        self.assertEqual([events.next("message-back")[0] for _ in range(40)], list(range(40)))

    def test_two_namespaces_on_one_connection(self):
        client = self.client()
        root = Events(client, "/").listen("auth")
        custom = Events(client, "/custom").listen("auth")
        self.connect(client, namespaces=("/", "/custom"), auth={"both": True})
        self.assertEqual(root.next("auth"), ({"both": True},))
        self.assertEqual(custom.next("auth"), ({"both": True},))
        self.assertNotEqual(client.get_sid("/"), client.get_sid("/custom"))

    def test_refusals_carry_their_message(self):
        for namespace, auth, message in [("/custom", {"refuse": "no entry today"}, "no entry today"),
                                         ("/nowhere", None, "Invalid namespace")]:
            client = self.client()
            errors = Events(client, namespace).listen("connect_error")
            # The client waits out its whole wait_timeout after a refusal.
            with self.assertRaises(socketio.exceptions.ConnectionError):
                self.connect(client, namespaces=(namespace,), auth=auth, wait_timeout=1)
            self.assertEqual(errors.next("connect_error"), ({"message": message},))

    def test_stays_connected_through_many_ping_cycles(self):
        client, events = self.connected_client("message-back", "disconnect")
        pings = queue.Queue()
        receive = client.eio._receive_packet

        def counting(pkt):
            if pkt.packet_type == engineio.packet.PING:
                pings.put(pkt)
            receive(pkt)
        client.eio._receive_packet = counting
        for _ in range(6):
            pings.get(timeout=1.0)
        client.emit("message", "still here")
        self.assertEqual(events.next("message-back"), ("still here",))
        self.assertTrue(client.connected)

    def test_reconnects_after_the_server_drops_the_transport(self):
        client, events = self.connected_client("message-back", "connect", "disconnect", reconnection=True,
                                                reconnection_delay=0.05, reconnection_delay_max=0.1,
                                                randomization_factor=0)
        events.next("connect")
        first = client.get_sid()
        client.emit("drop-transport")
        events.next("disconnect")
        events.next("connect", timeout=5)
        self.assertNotEqual(client.get_sid(), first)
        client.emit("message", "again")
        self.assertEqual(events.next("message-back"), ("again",))

    def test_a_client_that_stops_answering_pings_is_closed(self):
        client, events = self.connected_client("disconnect")
        send = client.eio._send_packet
        client.eio._send_packet = lambda pkt: None if pkt.packet_type == engineio.packet.PONG else send(pkt)
        # The server's deadline (ping timeout 200 ms) comes well before the client's own.
        started = time.monotonic()
        events.next("disconnect", timeout=3)
        self.assertLess(time.monotonic() - started, 0.5 + 0.3)

    def test_a_stalled_client_is_closed_at_the_bound_while_another_keeps_receiving(self):
        flood_server = EchoServer(BINARY, RELAXED_HEARTBEAT)
        self.addCleanup(flood_server.stop)
        healthy, events = self.connected_client("flood", "flood-done", url=flood_server.url)
        stalled_sid = stall_a_client(flood_server)
        # Paced so that the Python client keeps up also on a loaded machine (at half this
        # pause it fell behind past the bound there and was closed too), yet 9.6 MB in all,
        # enough to fill the stalled client's socket buffers and the 1 MB bound behind them.
        count = 150
        healthy.emit("flood", (count, 65536, 40))
        self.assertEqual(events.next("flood-done", timeout=40), (count,))  # slow under load
        received = [events.next("flood", timeout=0)[0] for _ in range(count)]
        self.assertEqual(received, list(range(count)))
        self.assertIsNotNone(flood_server.wait_for_log(
            lambda line: f"closing connection {stalled_sid}" in line and "not reading" in line))
        self.assertTrue(healthy.connected)


def stall_a_client(server):
    """Joins "/" over the tested transport with a raw client that then stops reading.

    Returns its Engine.IO session id."""
    if MODE == "polling":
        import requests
        base = f"{server.url}/socket.io/?EIO=4&transport=polling"
        with requests.Session() as http:
            sid = json_of_open(http.get(base, timeout=3).text)["sid"]
            http.post(f"{base}&sid={sid}", data="40", timeout=3)
        return sid  # and never polls again
    ws = websocket.create_connection(f"ws://127.0.0.1:{server.port}/socket.io/?EIO=4&transport=websocket",
                                     timeout=3, sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    sid = json_of_open(ws.recv())["sid"]
    ws.send("40")
    stall_a_client.kept = ws  # stays open without being read until the process ends
    return sid


def json_of_open(packet):
    import json
    assert packet.startswith("0"), packet
    return json.loads(packet[1:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
