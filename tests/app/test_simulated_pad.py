"""A simulated Tagplate pad through the real binary: its scene controls under /sim/pads/, and
what its reader answers on its pseudo-terminal."""

import os
import unittest

from lvservice import DevicePort, SharedSimulation, bearer
from test_simulated_mode import backend_requests

AUTH = bearer("simulated-pad")
# A pad is a serial device with the Tagplate's USB identity. With the camera beside it, every
# scan asks the backend, so the lookup shows what the serial scan found.
WORKSTATION = {"units": [
    {"serial_number": "K47310-0001", "cameras": [{"serial_number": "SIMQM0001"}]},
    {"serial_number": "KTRv1-0001",
     "serial_devices": [{"serial_number": "SIMTAG01A", "manufacturer": "FTDI",
                         "vendor_id": 0x0403, "product_id": 0x6001, "description": "Tagplate"}]},
]}
PAD = "/sim/pads/SIMTAG01A"
SCAN = b"\nTUNNEL|52430F284C\r"
CLEAR = b"\nTUNNEL|424410000000008EFE\r"
DEFAULT_FAULTS = {"silent": False, "ending": "completed", "cancelled_states": False,
                  "chunk_bytes": 0, "garbage": False}


def bodies_of(data):
    """The text between each start byte and the next end byte, checksums cut off."""
    bodies = []
    while (start := data.find(b"\n")) >= 0 and (end := data.find(b"\r", start)) >= 0:
        if end > start + 1:
            bodies.append(data[start + 1:end - 4].decode("ascii"))
        data = data[end + 1:]
    return bodies


class Port(DevicePort):
    """The host's end of the pad's port."""

    def exchange(self, frame, count, timeout=2.0):
        """The bodies the reader answers `frame` with, once `count` have come."""
        self.pending = b""
        self.write(frame)
        return bodies_of(self.read_until(lambda data: len(bodies_of(data)) >= count, timeout))


def scan_answer(*events, ending="ASYNCEVENT|3C01"):
    return ["TUNNEL|524300", "ASYNCEVENT|3C00", *events, *([ending] if ending else [])]


DECIMAL = ("ASYNCEVENT|53010000000009010203040509060700010209", {"kind": "decimal", "uid": "175304202"})
BLANK = ("ASYNCEVENT|51030104010500020605030500", {"kind": "blank", "uid": "3141526535"})
WRITTEN = ("ASYNCEVENT|524142434445464748494A", {"kind": "written", "record": "4142434445464748494a"})


class SimulatedPad(SharedSimulation):
    WORKSTATION = WORKSTATION

    def setUp(self):
        self.addCleanup(self.service.post, PAD + "/replug")
        self.addCleanup(self.service.post, PAD + "/faults", json=DEFAULT_FAULTS)
        self.addCleanup(self.service.post, PAD + "/lift", json={})

    def pad(self):
        [pad] = self.service.get("/sim/devices").json()["pads"]
        return pad

    def port(self):
        port = Port(self.pad()["device"])
        self.addCleanup(port.close)
        return port

    def scanned_devices(self):
        """The serial devices the service's scan reported to the stand-in backend. The scan builds
        the pad's unit, which opens the pad's port: the hardware is stopped again, so that the
        tests have the port to themselves."""
        self.assertEqual(self.service.get("/scan_hardware", headers=AUTH).status_code, 200)
        self.assertEqual(self.service.post("/stop_hardware").status_code, 200)
        lookups = [r for r in backend_requests(self.service) if r["path"].endswith("get_units_config")]
        return lookups[-1]["body"]["serial_devices"]

    def test_the_pad_is_listed_with_the_tagplates_usb_identity(self):
        devices = self.service.get("/sim/devices").json()
        [device] = devices["serial_devices"]
        self.assertEqual({k: device[k] for k in ("serial_number", "manufacturer", "vendor_id", "product_id")},
                         {"serial_number": "SIMTAG01A", "manufacturer": "FTDI",
                          "vendor_id": 0x0403, "product_id": 0x6001})
        pad = self.pad()
        self.assertEqual((pad["serial_number"], pad["plugged"], pad["tags"], pad["faults"]),
                         ("SIMTAG01A", True, [], DEFAULT_FAULTS))
        self.assertEqual(pad["device"], device["device"])
        self.assertTrue(os.path.exists(pad["device"]))

    def test_laid_tags_of_each_kind_are_reported_and_lifted_ones_not(self):
        counted = self.pad()["commands"]
        for _, tag in (DECIMAL, BLANK, WRITTEN):
            answer = self.service.post(PAD + "/lay", json=tag)
            self.assertEqual(answer.status_code, 200)
        self.assertEqual([(t["kind"], t["uid"]) for t in answer.json()["tags"]],
                         [("decimal", "175304202"), ("blank", "3141526535"),
                          ("written", "WRITTEN_4142434445464748")])
        port = self.port()
        self.assertEqual(port.exchange(SCAN, 6), scan_answer(DECIMAL[0], BLANK[0], WRITTEN[0]))

        lifted = self.service.post(PAD + "/lift", json={"uid": "175304202"}).json()
        self.assertEqual(len(lifted["tags"]), 2)
        self.assertEqual(port.exchange(SCAN, 5), scan_answer(BLANK[0], WRITTEN[0]))
        self.assertEqual(port.exchange(CLEAR, 1), ["TUNNEL|424400"])
        self.assertEqual(self.service.post(PAD + "/lift", json={}).json()["tags"], [])
        self.assertEqual(port.exchange(SCAN, 3), scan_answer())
        more = {key: count - counted[key] for key, count in self.pad()["commands"].items()}
        self.assertEqual(more, {"clear": 1, "scan": 3, "unknown": 0, "rejected": 0})

    def test_fault_switches_reach_the_reader(self):
        self.service.post(PAD + "/lay", json=BLANK[1])
        switched = self.service.post(PAD + "/faults", json={"ending": "failed", "cancelled_states": True})
        self.assertEqual(switched.json()["faults"], {**DEFAULT_FAULTS, "ending": "failed", "cancelled_states": True})
        port = self.port()
        self.assertEqual(port.exchange(SCAN, 6),
                         scan_answer("ASYNCEVENT|3C02", "ASYNCEVENT|3C03", BLANK[0], ending="ASYNCEVENT|3C04"))

        self.service.post(PAD + "/faults", json={**DEFAULT_FAULTS, "chunk_bytes": 5, "garbage": True})
        self.assertEqual(port.exchange(SCAN, 4), scan_answer(BLANK[0]))
        self.service.post(PAD + "/faults", json={"silent": True})
        self.assertEqual(port.exchange(SCAN, 1, timeout=0.3), [])

    def test_an_unplugged_pad_leaves_the_serial_scan_until_replugged(self):
        self.assertIn("SIMTAG01A", self.scanned_devices())
        unplugged = self.service.post(PAD + "/unplug").json()
        self.assertFalse(unplugged["plugged"])
        self.assertNotIn("SIMTAG01A", self.scanned_devices())

        replugged = self.service.post(PAD + "/replug").json()
        self.assertTrue(replugged["plugged"])
        self.assertIn("SIMTAG01A", self.scanned_devices())
        self.assertEqual(self.port().exchange(SCAN, 3), scan_answer())

    def test_bad_bodies_are_refused_naming_the_field(self):
        cases = [
            ("/lay", {"kind": "octal", "uid": "1"}, ["body", "kind"], "enum"),
            ("/lay", {"uid": "1"}, ["body", "kind"], "missing"),
            ("/lay", {"kind": "decimal"}, ["body", "uid"], "missing"),
            ("/lay", {"kind": "decimal", "uid": 5}, ["body", "uid"], "string_type"),
            ("/lay", {"kind": "decimal", "uid": "0175"}, ["body", "uid"], "value_error"),
            ("/lay", {"kind": "decimal", "uid": "4398046511104"}, ["body", "uid"], "value_error"),
            ("/lay", {"kind": "blank", "uid": "12345"}, ["body", "uid"], "value_error"),
            ("/lay", {"kind": "written", "uid": "4142434445464748"}, ["body", "record"], "missing"),
            ("/lay", {"kind": "written", "record": "not hex at all!!"}, ["body", "record"], "value_error"),
            ("/lay", "{not json", ["body"], "json_invalid"),
            ("/lift", {"uid": 3}, ["body", "uid"], "string_type"),
            ("/faults", {"ending": "sometimes"}, ["body", "ending"], "enum"),
            ("/faults", {"chunk_bytes": 65}, ["body", "chunk_bytes"], "less_than_equal"),
            ("/faults", {"silent": "yes"}, ["body", "silent"], "bool_type"),
            ("/faults", [], ["body"], "dict_type"),
        ]
        before = self.pad()
        for path, body, loc, kind in cases:
            with self.subTest(path=path, body=body):
                sent = {"data": body} if isinstance(body, str) else {"json": body}
                answer = self.service.post(PAD + path, **sent)
                self.assertEqual(answer.status_code, 400)
                [detail] = answer.json()["detail"]
                self.assertEqual((detail["loc"], detail["type"]), (loc, kind))
        self.assertEqual(self.pad(), before)

    def test_an_unknown_pad_is_not_found(self):
        self.assertEqual(self.service.post("/sim/pads/NOSUCHPAD/unplug").status_code, 404)


if __name__ == "__main__":
    unittest.main()
