"""The service as a process: its error output, its port, the addresses it announces."""

import os
import pathlib
import socket
import subprocess
import tempfile
import unittest

from lvservice import BINARY, Service, free_port


class ErrorOutput(unittest.TestCase):
    def test_a_closed_error_output_does_not_end_the_service(self):
        with tempfile.TemporaryDirectory() as folder:
            log = pathlib.Path(folder, "service.log")
            reader, writer = os.pipe()
            try:
                service = Service("--log-file", str(log), stderr=writer)
            finally:
                os.close(writer)
            try:
                service.wait_ready()
            finally:
                os.close(reader)  # the next log line meets a pipe without a reader
            self.assertEqual(service.get("/logs").status_code, 200)  # logs a line
            self.assertEqual(service.get("/api/ping").json(), {"version": "4.3.2"})
            code, _, _ = service.stop()
            self.assertEqual(code, 0)
            # Only the console lost the lines; the log file has them.
            text = log.read_text()
            self.assertIn("Attempting to send logs", text)
            self.assertIn("Shutting down", text)


class Port(unittest.TestCase):
    def test_a_port_in_use_is_said_in_words(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            for mode in ([], ["--headless"]):
                with self.subTest(mode=mode), tempfile.TemporaryDirectory() as no_browser:
                    result = subprocess.run(
                        [BINARY, "--port", str(port), "--relay-port", str(free_port()), *mode],
                        env={**os.environ, "PATH": no_browser},
                        capture_output=True, text=True, timeout=20)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(
                        f"Port {port} is already in use; start with --port to use another.",
                        result.stderr)
                    self.assertNotIn("bind", result.stderr)


class Serving(unittest.TestCase):
    def test_headless_serving_announces_the_addresses_to_open(self):
        with Service() as service:
            code, _, err = service.stop()
        self.assertEqual(code, 0)
        self.assertIn(f"Serving on http://127.0.0.1:{service.port} (API); open "
                      f"http://127.0.0.1:{service.port}/debug for the debug console", err)


if __name__ == "__main__":
    unittest.main()
