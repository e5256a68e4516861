"""The simulated mode through the real binary: the workstation it simulates, its scene
controls under /sim/ and the stand-in backend that forms its units."""

import json
import os
import pathlib
import tempfile
import threading
import unittest
from urllib.parse import urljoin

import requests

from lvservice import Service, SharedService, bearer, token

AUTH = bearer("simulated-mode")
CAMERA = "/sim/cameras/SIMQM0001"


def backend_requests(service):
    """What the stand-in backend has received, oldest first."""
    url = service.get("/sim/devices").json()["backend"]["url"]
    return requests.get(urljoin(url, "/standin/requests"), timeout=5).json()


def written(folder, description):
    path = pathlib.Path(folder, "workstation.json")
    path.write_text(json.dumps(description))
    return str(path)


class BuiltInWorkstation(SharedService):
    ARGS = ("--simulate",)

    def camera(self):
        return self.service.get("/sim/devices").json()["cameras"][0]

    def test_lists_the_quellmark_and_tarnwick_cameras_the_pad_the_controller_and_the_standin_backend(self):
        devices = self.service.get("/sim/devices").json()
        camera, tarnwick = devices["cameras"]
        self.assertEqual((camera["serial_number"], camera["plugged"]), ("SIMQM0001", True))
        self.assertEqual(camera["sensor"], {"width": 800, "height": 600})
        self.assertEqual(camera["exposure_time"], 10000)
        self.assertEqual(set(camera["frames"]), {"delivered", "incomplete", "dropped"})
        self.assertEqual((tarnwick["serial_number"], tarnwick["sensor"]), ("SIMTW0001", {"width": 1280, "height": 1024}))
        pad, arduino = devices["serial_devices"]
        self.assertEqual((pad["serial_number"], pad["manufacturer"], pad["vendor_id"], pad["product_id"]),
                         ("SIMTAG01A", "FTDI", 0x0403, 0x6001))
        self.assertEqual((arduino["serial_number"], arduino["manufacturer"], arduino["vendor_id"], arduino["product_id"]),
                         ("SIMARD0001", "Arduino (www.arduino.cc)", 0x2341, 0x0043))
        [controller] = devices["controllers"]
        self.assertEqual((controller["serial_number"], controller["camera"]), ("SIMARD0001", "SIMTW0001"))
        self.assertRegex(devices["backend"]["url"], r"^http://127\.0\.0\.1:\d+/v2/$")
        self.assertEqual(devices["backend"]["failure"], "none")

    def test_the_scan_finds_the_units_through_the_standin_backend(self):
        answer = self.service.get("/scan_hardware", headers=AUTH)
        self.assertEqual(answer.status_code, 200)
        # In the order the devices were found, which follows the pseudo-terminals' numbers.
        self.assertEqual(sorted(answer.json()["units"]), ["K47310-0001", "K58640-0001", "KTRv1-0001"])
        lookup = [r for r in backend_requests(self.service) if r["path"].endswith("get_units_config")][-1]
        self.assertTrue(lookup["authorized"])
        self.assertEqual(lookup["body"]["cameras"], ["SIMQM0001", "SIMTW0001"])
        self.assertNotIn(token("simulated-mode"), json.dumps(lookup))

    def test_scene_changes_show_in_the_listing(self):
        self.addCleanup(self.service.post, CAMERA + "/stone", json={"x": 400, "y": 300, "radius": 120, "present": True})
        moved = self.service.post(CAMERA + "/stone", json={"x": 100.5, "radius": 40})
        self.assertEqual(moved.status_code, 200)
        self.assertEqual(moved.json()["stone"], {"x": 100.5, "y": 300, "radius": 40, "present": True})
        self.service.post(CAMERA + "/stone", json={"present": False})
        self.assertFalse(self.camera()["stone"]["present"])

        self.addCleanup(self.service.post, CAMERA + "/replug")
        self.assertFalse(self.service.post(CAMERA + "/unplug").json()["plugged"])
        self.assertFalse(self.camera()["plugged"])
        self.assertTrue(self.service.post(CAMERA + "/replug").json()["plugged"])

        self.addCleanup(self.service.post, CAMERA + "/frame_faults", json={"incomplete_every": 0})
        faults = self.service.post(CAMERA + "/frame_faults", json={"incomplete_every": 3}).json()["frame_faults"]
        self.assertEqual(faults, {"incomplete_every": 3, "drop_every": 0, "miss_trigger_every": 0})

    def test_the_backend_failure_mode_reaches_the_standin(self):
        self.addCleanup(self.service.post, "/sim/backend/behaviour", json={"failure": "none", "delay_ms": 0})
        answer = self.service.post("/sim/backend/behaviour", json={"failure": "server_error", "delay_ms": 20})
        self.assertEqual(answer.json(), {"url": answer.json()["url"], "failure": "server_error", "delay_ms": 20})
        lookup = requests.post(urljoin(answer.json()["url"], "lvi/get_units_config"), headers=AUTH, json={}, timeout=5)
        self.assertEqual(lookup.status_code, 500)

        # A backend that hangs up is a failed scan, not a hung one.
        self.service.post("/sim/backend/behaviour", json={"failure": "dropped", "delay_ms": 0})
        self.assertEqual(self.service.get("/scan_hardware", headers=AUTH).status_code, 500)

    def test_a_scan_waiting_on_a_slow_backend_holds_up_no_other_route(self):
        self.addCleanup(self.service.post, "/sim/backend/behaviour", json={"failure": "none", "delay_ms": 0})
        self.service.post("/sim/backend/behaviour", json={"failure": "none", "delay_ms": 2000})
        answers = {}

        def scan(name):
            answers[name] = self.service.get("/scan_hardware", headers=AUTH)

        scans = [threading.Thread(target=scan, args=(name,)) for name in ("first", "second")]
        for thread in scans:
            thread.start()
        self.assertEqual(self.service.get("/status").status_code, 404)
        self.assertEqual(self.service.post("/cancel", json={"serial_number": "K47310-0001"}).status_code, 400)
        self.assertTrue(all(thread.is_alive() for thread in scans),
                        "the other routes answered while both scans waited on the backend")
        for thread in scans:
            thread.join(30)
        # Scans run one at a time and each ends in its own answer.
        self.assertEqual([(answers[name].status_code, answers[name].json()) for name in ("first", "second")],
                         [(200, {"units": ["K47310-0001", "KTRv1-0001", "K58640-0001"]})] * 2)

    def test_bad_bodies_are_refused_naming_the_field(self):
        cases = [
            (CAMERA + "/stone", {"x": -1}, ["body", "x"], "greater_than_equal"),
            (CAMERA + "/stone", {"y": 601}, ["body", "y"], "less_than_equal"),
            (CAMERA + "/stone", {"radius": "large"}, ["body", "radius"], "float_type"),
            (CAMERA + "/stone", {"present": "yes"}, ["body", "present"], "bool_type"),
            (CAMERA + "/stone", [1, 2], ["body"], "dict_type"),
            (CAMERA + "/stone", "{not json", ["body"], "json_invalid"),
            (CAMERA + "/frame_faults", {"drop_every": 2.5}, ["body", "drop_every"], "int_type"),
            ("/sim/backend/behaviour", {"failure": "down"}, ["body", "failure"], "enum"),
            ("/sim/backend/behaviour", {"delay_ms": -5}, ["body", "delay_ms"], "greater_than_equal"),
        ]
        before = self.service.get("/sim/devices").json()
        for path, body, loc, kind in cases:
            with self.subTest(path=path, body=body):
                sent = {"data": body} if isinstance(body, str) else {"json": body}
                answer = self.service.post(path, **sent)
                self.assertEqual(answer.status_code, 400)
                [detail] = answer.json()["detail"]
                self.assertEqual((detail["loc"], detail["type"]), (loc, kind))
        self.assertEqual(self.service.get("/sim/devices").json(), before)

    def test_an_unknown_camera_is_not_found(self):
        self.assertEqual(self.service.post("/sim/cameras/NOSUCHCAM/unplug").status_code, 404)


class WorkstationFile(unittest.TestCase):
    DESCRIPTION = {"units": [
        {"serial_number": "K47310-0007", "exposure": 8000,
         "cameras": [{"serial_number": "SIMQM0007", "sensor": {"width": 640, "height": 480}}]},
        {"serial_number": "KTRv1-0007",
         "serial_devices": [{"serial_number": "SIMTAG07A", "manufacturer": "FTDI",
                             "vendor_id": 1027, "product_id": 24577}]},
    ]}

    def test_the_described_devices_are_simulated_and_reported_by_the_scan(self):
        with tempfile.TemporaryDirectory() as folder, \
                Service("--simulate", "--workstation", written(folder, self.DESCRIPTION)) as service:
            devices = service.get("/sim/devices").json()
            self.assertEqual([c["serial_number"] for c in devices["cameras"]], ["SIMQM0007"])
            [pad] = devices["serial_devices"]
            self.assertEqual((pad["serial_number"], pad["manufacturer"], pad["vendor_id"], pad["product_id"]),
                             ("SIMTAG07A", "FTDI", 1027, 24577))
            self.assertTrue(os.path.exists(pad["device"]))

            units = service.get("/scan_hardware", headers=AUTH).json()["units"]
            self.assertIn("K47310-0007", units)
            lookup = [r for r in backend_requests(service) if r["path"].endswith("get_units_config")][-1]
            self.assertEqual(lookup["body"]["cameras"], ["SIMQM0007"])
            self.assertEqual(lookup["body"]["serial_devices"], ["SIMTAG07A"])

    def test_a_bad_description_stops_the_start_naming_the_field(self):
        broken = {"units": [{"serial_number": "K47310-0001", "cameras": [{"serial_number": "C", "sensor": {"width": 2}}]}]}
        with tempfile.TemporaryDirectory() as folder:
            code, _, err = Service("--simulate", "--workstation", written(folder, broken)).wait()
        self.assertEqual(code, 2)
        self.assertIn("units[0].cameras[0].sensor.width must be an integer", err)

    def test_a_description_needs_the_simulated_mode(self):
        code, _, err = Service("--workstation", "any.json").wait()
        self.assertEqual(code, 2)
        self.assertIn("--workstation needs --simulate", err)

    def test_a_backend_url_given_replaces_the_standin(self):
        with Service("--simulate", "--backend-url", "http://127.0.0.1:9/v2/") as service:
            answer = service.get("/scan_hardware", headers=AUTH)
            self.assertNotEqual(answer.status_code, 200)
            self.assertEqual(backend_requests(service), [])


if __name__ == "__main__":
    unittest.main()
