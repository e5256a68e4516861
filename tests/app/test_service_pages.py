"""The service's own routes, through the real binary in headless mode."""

import os
import pathlib
import stat
import tempfile
import time
import unittest

import requests

from lvservice import Service


class Routes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--fe-url", "https://frontend.test/app").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_ping_reports_the_version(self):
        answer = self.service.get("/api/ping")
        self.assertEqual(answer.status_code, 200)
        self.assertEqual(answer.json(), {"version": "4.3.2"})

    def test_pages_are_served(self):
        for path, marker in (("/dev", "frontend-url"), ("/debug", "debug_ui.js")):
            with self.subTest(path=path):
                answer = self.service.get(path)
                self.assertEqual(answer.status_code, 200)
                self.assertTrue(answer.headers["Content-Type"].startswith("text/html"))
                self.assertIn(marker, answer.text)

    def test_browser_client_is_served(self):
        answer = self.service.get("/socket.io/socket.io.min.js")
        self.assertEqual(answer.status_code, 200)
        self.assertIn("javascript", answer.headers["Content-Type"])
        self.assertIn("io", answer.text)

    def test_static_files_and_traversal(self):
        self.assertEqual(self.service.get("/static/css/lv.css").headers["Content-Type"].split(";")[0],
                         "text/css")
        for path in ("/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt",
                     "/static/..%2fCMakeLists.txt", "/static/css/../../templates/dev_ui.html"):
            with self.subTest(path=path):
                self.assertEqual(self.service.get(path).status_code, 404)

    def test_cross_origin_answers_reflect_the_front_end(self):
        origin = "https://frontend.test"
        answer = self.service.get("/api/ping", headers={"Origin": origin})
        self.assertEqual(answer.headers["Access-Control-Allow-Origin"], origin)
        self.assertEqual(answer.headers["Access-Control-Allow-Credentials"], "true")
        preflight = requests.options(self.service.base + "/shutdown", timeout=5, headers={
            "Origin": origin, "Access-Control-Request-Method": "POST"})
        self.assertLess(preflight.status_code, 300)
        self.assertEqual(preflight.headers["Access-Control-Allow-Origin"], origin)
        self.assertIn("POST", preflight.headers["Access-Control-Allow-Methods"])

    def test_unknown_path_and_method(self):
        self.assertEqual(self.service.get("/no/such/page").status_code, 404)
        self.assertEqual(self.service.post("/api/ping").status_code, 405)

    def test_logs_are_empty_without_a_log_file(self):
        answer = self.service.get("/logs")
        self.assertEqual(answer.status_code, 200)
        self.assertEqual(answer.text, "")

    def test_shutdown_twice_answers_both_times(self):
        for _ in range(2):
            answer = self.service.post("/shutdown")
            self.assertEqual(answer.status_code, 200)
            self.assertEqual(answer.text, "")
        self.assertEqual(self.service.get("/api/ping").status_code, 200)


class LandingRedirect(unittest.TestCase):
    def test_redirect_targets(self):
        cases = [
            (["--fe-url", "https://frontend.test/app"], "https://frontend.test/app"),
            (["--dev", "--fe-url", "https://frontend.test/app"], "/dev"),
            (["--fe-url", ""], "/dev"),
            (["--dev"], "/dev"),
        ]
        for args, location in cases:
            with self.subTest(args=args), Service(*args) as service:
                answer = service.get("/")
                self.assertEqual(answer.status_code, 302)
                self.assertEqual(answer.headers["Location"], location)


class OpenFrontend(unittest.TestCase):
    def test_opens_the_url_as_one_argument(self):
        with tempfile.TemporaryDirectory() as folder:
            record = pathlib.Path(folder, "args")
            browser = pathlib.Path(folder, "browser")
            # written aside and moved, so the file appears only once complete
            browser.write_text(f'#!/bin/sh\nfor a in "$@"; do echo "$a"; done > {record}.part\nmv {record}.part {record}\n')
            browser.chmod(browser.stat().st_mode | stat.S_IEXEC)
            url = "https://frontend.test/a b;$(touch x)"
            with Service("--fe-url", url, env={"BROWSER": str(browser)}, cwd=folder) as service:
                answer = service.post("/open_frontend")
                self.assertEqual((answer.status_code, answer.json()), (200, {"ok": True}))
                deadline = time.monotonic() + 5
                while not record.exists() and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(record.read_text(), url + "\n")
                self.assertFalse(pathlib.Path(folder, "x").exists())

    def test_without_a_url_answers_400(self):
        with Service("--fe-url", "") as service:
            answer = service.post("/open_frontend")
            self.assertEqual((answer.status_code, answer.json()), (400, {"ok": False}))


class LogFile(unittest.TestCase):
    def test_logs_route_returns_the_log_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "nested", "service.log")
            with Service("--log-file", path) as service:
                answer = service.get("/logs")
                self.assertEqual(answer.status_code, 200)
                self.assertTrue(answer.headers["Content-Type"].startswith("text/plain"))
                self.assertIn(f"Logging to file: {path}", answer.text)
                self.assertIn(":: INFO    :: nvhw.lvs.Lumivane         :: ", answer.text)
                self.assertIn("Attempting to send logs", service.get("/logs").text)

    def test_unusable_log_file_falls_back_to_the_console(self):
        with tempfile.TemporaryDirectory() as folder:
            blocker = pathlib.Path(folder, "file")
            blocker.write_text("")
            for path, reason in ((blocker / "sub" / "x.log", "Unable to create log directory"),
                                 (pathlib.Path(folder), "Is a directory")):
                with self.subTest(path=path), Service("--log-file", str(path)) as service:
                    self.assertEqual(service.get("/logs").text, "")
                    code, _, err = service.stop()
                    self.assertEqual(code, 0)
                    self.assertIn("Failed to configure log file: ", err)
                    self.assertIn(reason, err)

    def test_debug_line_when_file_logging_is_off(self):
        for args, expected in (([], False), (["--debug"], True)):
            with self.subTest(args=args):
                service = Service(*args)
                service.wait_ready()
                _, _, err = service.stop()
                self.assertEqual("File logging not enabled." in err, expected)


class Signals(unittest.TestCase):
    def test_sigterm_ends_serving_cleanly(self):
        service = Service()
        service.wait_ready()
        code, _, _ = service.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
