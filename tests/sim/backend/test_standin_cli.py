"""lv-backend-standin as a process of its own: command line, control routes, signals."""

import json
import os
import signal
import subprocess
import tempfile
import unittest

import requests

BINARY = os.environ["LV_BACKEND_STANDIN"]
TIMEOUT = 5


class StandinProcess:
    def __init__(self, *arguments):
        self.process = subprocess.Popen([BINARY, "--port", "0", *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        first_line = self.process.stdout.readline()
        if not first_line.startswith("Stand-in backend at "):
            self.process.kill()
            raise AssertionError("no start line: " + first_line + self.process.stderr.read())
        self.base_url = first_line.split(" at ", 1)[1].strip()
        self.root = self.base_url[: -len("/v2/")]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        out, _ = self.process.communicate(timeout=TIMEOUT)
        return self.process.returncode, out


class CommandLine(unittest.TestCase):
    def run_failing(self, *arguments):
        result = subprocess.run([BINARY, *arguments], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 2, result.stderr)
        return result.stderr

    def test_bad_command_lines_are_refused_with_the_usage(self):
        for arguments, complaint in [
            ((), "--port is required"),
            (("--port",), "--port needs a value"),
            (("--port", "http"), "--port takes a number"),
            (("--port", "0", "--colour", "red"), "unknown option --colour"),
            (("--port", "0", "--units", "/nonexistent/units.json"), "/nonexistent/units.json"),
        ]:
            with self.subTest(arguments=arguments):
                stderr = self.run_failing(*arguments)
                self.assertIn(complaint, stderr)
                self.assertIn("usage: lv-backend-standin --port N", stderr)


class Running(unittest.TestCase):
    def setUp(self):
        units = [{"serial_number": "K58641-0007",
                  "hardware": {"cameras_sn": ["CAM-7"], "serials_sn": ["ARD-7"], "exposure": 15000}}]
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump(units, file)
        self.addCleanup(os.unlink, file.name)
        self.units = units
        self.standin = StandinProcess("--units", file.name)
        self.addCleanup(lambda: self.standin.process.poll() is None and self.standin.stop())
        self.session = requests.Session()
        self.session.headers["Authorization"] = "Bearer front-end-token"

    def lookup(self, cameras):
        return self.session.post(self.standin.base_url + "lvi/get_units_config",
                                 json={"cameras": cameras, "serial_devices": []}, timeout=TIMEOUT)

    def set_behaviour(self, **behaviour):
        return requests.post(self.standin.root + "/standin/behaviour", json=behaviour, timeout=TIMEOUT)

    def test_answers_from_the_units_file(self):
        reply = self.lookup(["CAM-7"])
        self.assertEqual(reply.status_code, 200)
        self.assertEqual(reply.json(), self.units)
        self.assertEqual(self.lookup(["SIMQM0001"]).json(), [])

    def test_control_route_switches_the_failure_mode(self):
        reply = self.set_behaviour(failure="server_error")
        self.assertEqual(reply.json(), {"failure": "server_error", "delay_ms": 0})
        failed = self.lookup(["CAM-7"])
        self.assertEqual(failed.status_code, 500)
        self.assertIn("detail", failed.json())

        self.set_behaviour(failure="not_json", delay_ms=50)
        answer = self.lookup(["CAM-7"])
        self.assertEqual(answer.status_code, 200)
        self.assertRaises(ValueError, answer.json)

        self.set_behaviour(failure="none")
        self.assertEqual(self.lookup(["CAM-7"]).status_code, 200)

    def test_control_route_refuses_unknown_modes(self):
        for behaviour in ({"failure": "explode"}, {"failure": "none", "delay_ms": -1},
                          {"failure": "none", "delay_ms": "slow"}):
            with self.subTest(behaviour=behaviour):
                self.assertEqual(self.set_behaviour(**behaviour).status_code, 400)
        self.assertEqual(self.lookup(["CAM-7"]).status_code, 200)

    def test_requests_are_listed_and_cleared_without_tokens(self):
        self.lookup(["CAM-7"])
        listed = requests.get(self.standin.root + "/standin/requests", timeout=TIMEOUT)
        self.assertEqual(listed.json(), [{"method": "POST", "path": "/v2/lvi/get_units_config",
                                          "authorized": True,
                                          "body": {"cameras": ["CAM-7"], "serial_devices": []}}])
        self.assertNotIn("front-end-token", listed.text)
        self.assertEqual(requests.delete(self.standin.root + "/standin/requests",
                                         timeout=TIMEOUT).status_code, 204)
        self.assertEqual(requests.get(self.standin.root + "/standin/requests", timeout=TIMEOUT).json(), [])

    def test_terminates_cleanly_and_its_log_keeps_tokens_out(self):
        self.lookup(["CAM-7"])
        code, out = self.standin.stop()
        self.assertEqual(code, 0)
        self.assertIn("POST /v2/lvi/get_units_config -> 200", out)
        self.assertNotIn("front-end-token", out)


if __name__ == "__main__":
    unittest.main()
