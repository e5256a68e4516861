"""A simulated motion controller through the real binary: a Tarnwick instrument described to the
simulated mode, the controller's scene controls under /sim/controllers/, and what it answers on
its pseudo-terminal."""

import json
import os
import re
import unittest
from urllib.parse import urljoin

import requests

from lvservice import DevicePort, SharedSimulation, bearer
from test_simulated_mode import backend_requests

AUTH = bearer("simulated-controller")
# A controller is a serial device with an Arduino Uno's USB identity, wired to its unit's camera.
WORKSTATION = {"units": [
    {"serial_number": "K58640-0001", "exposure": 20000,
     "cameras": [{"serial_number": "SIMTW0001", "sensor": {"width": 640, "height": 480}}],
     "serial_devices": [{"serial_number": "SIMARD0001", "manufacturer": "Arduino (www.arduino.cc)",
                         "vendor_id": 0x2341, "product_id": 0x0043}],
     "motion_controller": {"speed_scale": 5}},
]}
CONTROLLER = "/sim/controllers/SIMARD0001"
DEFAULT_FAULTS = {"silent": False, "reply_delay_ms": 0, "malformed_replies": False,
                  "stalled_axis": "none", "garbage": False}
SAMPLE = re.compile(rb"^(\d+):(\d+):(-?\d+\.\d+):([01])$")


class Port(DevicePort):
    """The host's end of the controller's port."""

    def reply_text(self, packet, timeout=2.0):
        """The text of the reply to `packet`, cut at its first "}"; None when none came."""
        self.write(packet.encode())
        self.read_until(lambda data: b"}" in data, timeout)
        end = self.pending.find(b"}")
        if end < 0:
            return None
        text = self.pending[self.pending.rfind(b"{", 0, end):end + 1]
        self.pending = self.pending[end + 1:]
        return text.decode()

    def exchange(self, packet):
        return json.loads(self.reply_text(packet))

    def samples(self, packet, count):
        """The first `count` stream samples after `packet`: (motor, index, position, moving)."""
        self.write(packet.encode())
        self.read_until(lambda data: data.count(b"\n") >= count, 2.0)
        lines = self.pending.split(b"\n")
        self.pending = b"\n".join(lines[count:])
        return [(int(m[1]), int(m[2]), float(m[3]), m[4] == b"1")
                for m in (SAMPLE.match(line) for line in lines[:count]) if m]


class SimulatedController(SharedSimulation):
    WORKSTATION = WORKSTATION

    def setUp(self):
        self.addCleanup(self.service.post, CONTROLLER + "/replug")
        self.addCleanup(self.service.post, CONTROLLER + "/faults", json=DEFAULT_FAULTS)

    def controller(self):
        [controller] = self.service.get("/sim/devices").json()["controllers"]
        return controller

    def port(self):
        port = Port(self.controller()["device"])
        self.addCleanup(port.close)
        return port

    def test_the_controller_is_listed_with_the_arduinos_identity_its_camera_and_axes(self):
        devices = self.service.get("/sim/devices").json()
        [device] = devices["serial_devices"]
        self.assertEqual({k: device[k] for k in ("serial_number", "manufacturer", "vendor_id", "product_id")},
                         {"serial_number": "SIMARD0001", "manufacturer": "Arduino (www.arduino.cc)",
                          "vendor_id": 0x2341, "product_id": 0x0043})
        controller = self.controller()
        self.assertEqual(controller["device"], device["device"])
        self.assertTrue(os.path.exists(controller["device"]))
        self.assertEqual((controller["serial_number"], controller["plugged"], controller["camera"],
                          controller["speed_scale"], controller["sample_period_ms"],
                          controller["start_delay_ms"], controller["faults"]),
                         ("SIMARD0001", True, "SIMTW0001", 5, 20, 250, DEFAULT_FAULTS))
        self.assertEqual(controller["axes"]["z"], {"position": 20, "target": 20, "speed": 50, "moving": False})
        self.assertEqual(set(controller["axes"]), {"x", "y", "z"})
        self.assertEqual(devices["pads"], [])

    def test_the_scan_reports_the_arduino_and_the_standin_forms_the_tarnwick_unit(self):
        self.assertEqual(self.service.get("/scan_hardware", headers=AUTH).status_code, 200)
        self.assertEqual(self.service.post("/stop_hardware").status_code, 200)
        lookup = [r for r in backend_requests(self.service) if r["path"].endswith("get_units_config")][-1]
        self.assertEqual((lookup["body"]["cameras"], lookup["body"]["serial_devices"]),
                         (["SIMTW0001"], ["SIMARD0001"]))
        url = self.service.get("/sim/devices").json()["backend"]["url"]
        units = requests.post(urljoin(url, "lvi/get_units_config"), headers=AUTH, timeout=5,
                              json={"cameras": ["SIMTW0001"], "serial_devices": ["SIMARD0001"]}).json()
        self.assertEqual([u["serial_number"] for u in units], ["K58640-0001"])
        self.assertEqual(units[0]["hardware"]["serials_sn"], ["SIMARD0001"])

    def test_a_button_press_latches_bon_until_a_packet_clears_it(self):
        port = self.port()
        self.assertFalse(port.exchange('{"read":0.0}')["bon"])
        pressed = self.service.post(CONTROLLER + "/button")
        self.assertEqual(pressed.status_code, 200)
        self.assertTrue(pressed.json()["button"])
        self.assertTrue(port.exchange('{"read":3.0}')["bon"])
        self.assertEqual(port.exchange('{"bon":0.0}'), {"bon": False})
        controller = self.controller()
        self.assertFalse(controller["button"])
        self.assertEqual(controller["packets"][-3:], ['{"read":0.0}', '{"read":3.0}', '{"bon":0.0}'])

    def test_fault_switches_reach_the_controller(self):
        switched = self.service.post(CONTROLLER + "/faults", json={"malformed_replies": True, "stalled_axis": "z"})
        self.assertEqual(switched.json()["faults"], {**DEFAULT_FAULTS, "malformed_replies": True, "stalled_axis": "z"})
        port = self.port()
        self.assertEqual(port.reply_text('{"read":0.0}'), '{"xp":0.0,"yp":0.0,"bon":}')

        # The stalled camera streams "moving" and stays where it is, until acknowledged.
        self.service.post(CONTROLLER + "/faults", json={"malformed_replies": False})
        samples = port.samples('{"zr":30.0}', 5)
        self.assertEqual([(motor, index, moving) for motor, index, _, moving in samples],
                         [(1, index, True) for index in range(5)])
        self.assertEqual({position for _, _, position, _ in samples}, {20.0})
        z = self.controller()["axes"]["z"]
        self.assertEqual((z["position"], z["target"], z["moving"]), (20, 30, True))
        self.assertEqual(port.exchange('{"stop_ack":1.0}'), {"bon": False})
        self.assertFalse(self.controller()["axes"]["z"]["moving"])

        self.service.post(CONTROLLER + "/faults", json={"silent": True, "reply_delay_ms": 10})
        self.assertIsNone(port.reply_text('{"read":0.0}', timeout=0.3))

    def test_an_unplugged_controller_leaves_its_port_until_replugged(self):
        unplugged = self.service.post(CONTROLLER + "/unplug").json()
        self.assertFalse(unplugged["plugged"])
        replugged = self.service.post(CONTROLLER + "/replug").json()
        self.assertTrue(replugged["plugged"])
        self.assertEqual(self.port().exchange('{"read":1.0}')["zs"], 50)

    def test_placed_axes_rest_there_and_the_camera_sees_the_tilt_and_focus(self):
        self.addCleanup(self.service.post, CONTROLLER + "/position", json={"x": 0, "y": 0, "z": 20})
        placed = self.service.post(CONTROLLER + "/position", json={"x": 23.5, "z": 18.25})
        self.assertEqual(placed.status_code, 200)
        axes = placed.json()["axes"]
        self.assertEqual({axis: (axes[axis]["position"], axes[axis]["moving"]) for axis in axes},
                         {"x": (23.5, False), "y": (0, False), "z": (18.25, False)})
        self.assertEqual(self.port().exchange('{"read":0.0}')["xp"], 23.5)
        [camera] = self.service.get("/sim/devices").json()["cameras"]
        self.assertEqual((camera["scene"]["tilt"], camera["scene"]["focus"]), ({"x": 23.5, "y": 0}, 18.25))

    def test_the_table_is_aligned_and_in_focus_where_the_scene_says(self):
        camera = "/sim/cameras/SIMTW0001/scene"
        [listed] = self.service.get("/sim/devices").json()["cameras"]
        self.assertEqual((listed["scene"]["aligned_tilt"], listed["scene"]["best_focus"]),
                         ({"x": 6.5, "y": -4}, 21.5))  # the description's default
        self.addCleanup(self.service.post, camera, json={"aligned_tilt": {"x": 6.5, "y": -4}, "best_focus": 21.5})
        moved = self.service.post(camera, json={"aligned_tilt": {"y": 3.25}, "best_focus": 24})
        self.assertEqual(moved.status_code, 200)
        self.assertEqual((moved.json()["scene"]["aligned_tilt"], moved.json()["scene"]["best_focus"]),
                         ({"x": 6.5, "y": 3.25}, 24))

    def test_bad_placements_are_refused_naming_the_field(self):
        cases = [
            (CONTROLLER + "/position", {"x": 25.5}, ["body", "x"], "less_than_equal"),
            (CONTROLLER + "/position", {"z": -1}, ["body", "z"], "greater_than_equal"),
            (CONTROLLER + "/position", {"y": "up"}, ["body", "y"], "float_type"),
            ("/sim/cameras/SIMTW0001/scene", {"aligned_tilt": {"y": -26}}, ["body", "aligned_tilt", "y"],
             "greater_than_equal"),
            ("/sim/cameras/SIMTW0001/scene", {"aligned_tilt": 3}, ["body", "aligned_tilt"], "dict_type"),
            ("/sim/cameras/SIMTW0001/scene", {"best_focus": 41}, ["body", "best_focus"], "less_than_equal"),
        ]
        before = self.service.get("/sim/devices").json()
        for path, body, loc, kind in cases:
            with self.subTest(path=path, body=body):
                answer = self.service.post(path, json=body)
                self.assertEqual(answer.status_code, 400)
                [detail] = answer.json()["detail"]
                self.assertEqual((detail["loc"], detail["type"]), (loc, kind))
        after = self.service.get("/sim/devices").json()
        self.assertEqual((after["cameras"][0]["scene"], after["controllers"][0]["axes"]),
                         (before["cameras"][0]["scene"], before["controllers"][0]["axes"]))

    def test_bad_bodies_are_refused_naming_the_field(self):
        cases = [
            ({"stalled_axis": "w"}, ["body", "stalled_axis"], "enum"),
            ({"reply_delay_ms": -1}, ["body", "reply_delay_ms"], "greater_than_equal"),
            ({"reply_delay_ms": 60001}, ["body", "reply_delay_ms"], "less_than_equal"),
            ({"reply_delay_ms": 2.5}, ["body", "reply_delay_ms"], "int_type"),
            ({"silent": "yes"}, ["body", "silent"], "bool_type"),
            ({"garbage": None, "malformed_replies": 1}, ["body", "malformed_replies"], "bool_type"),
            ([], ["body"], "dict_type"),
            ("{not json", ["body"], "json_invalid"),
        ]
        before = self.controller()
        for body, loc, kind in cases:
            with self.subTest(body=body):
                sent = {"data": body} if isinstance(body, str) else {"json": body}
                answer = self.service.post(CONTROLLER + "/faults", **sent)
                self.assertEqual(answer.status_code, 400)
                [detail] = answer.json()["detail"]
                self.assertEqual((detail["loc"], detail["type"]), (loc, kind))
        self.assertEqual(self.controller()["faults"], before["faults"])

    def test_an_unknown_controller_is_not_found(self):
        self.assertEqual(self.service.post("/sim/controllers/NOSUCH/button").status_code, 404)


if __name__ == "__main__":
    unittest.main()
