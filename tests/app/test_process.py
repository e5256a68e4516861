"""The service as a process: its error output, its port, the addresses it announces."""

import os
import pathlib
import socket
import subprocess
import tempfile
import time
import unittest

from lvservice import BINARY, Service, bearer, free_port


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

class LibrariesOnDemand(unittest.TestCase):
    """The heavy libraries that only some requests use are loaded by the first of them."""

    ON_DEMAND = ("libcurl", "libssl", "libcrypto", "libplplot")

    @staticmethod
    def mapped_libraries(service):
        maps = pathlib.Path(f"/proc/{service.process.pid}/maps").read_text()
        return {pathlib.Path(line.split()[-1]).name for line in maps.splitlines()
                if ".so" in line}

    def loaded(self, service, prefix):
        return any(name.startswith(prefix) for name in self.mapped_libraries(service))

    def test_the_backend_client_is_loaded_by_the_first_scan(self):
        with Service("--simulate") as service:
            for prefix in self.ON_DEMAND:
                self.assertFalse(self.loaded(service, prefix), prefix)
            answer = service.get("/scan_hardware",
                                 headers={"Authorization": "Bearer on-demand-token"})
            self.assertEqual(answer.status_code, 200)
            self.assertEqual(len(answer.json()["units"]), 3)
            self.assertTrue(self.loaded(service, "libcurl"))


def aravis_library():
    """Where the loader finds Aravis, or None."""
    listing = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if line.strip().startswith("libaravis-0.8.so.0 ") and "=>" in line:
            return line.split("=>")[1].strip()
    return None


class GenicamWithoutAravis(unittest.TestCase):
    """The genicam camera backend where Aravis cannot be opened: the camera SDK absent."""

    def test_the_first_scan_warns_as_without_the_sdk_and_finds_no_cameras(self):
        library = aravis_library()
        if library is None:
            self.skipTest("Aravis is not installed")
        if subprocess.run(["unshare", "--mount", "--map-root-user", "true"]).returncode != 0:
            self.skipTest("cannot make a mount namespace")
        # Inside a mount namespace of its own the service finds an empty file where Aravis is.
        hidden = ("unshare", "--mount", "--map-root-user", "sh", "-c",
                  'mount --bind /dev/null "$0" && exec "$@"', library)
        no_backend = f"http://127.0.0.1:{free_port()}/v2/"
        with Service("--camera-backend", "genicam", "--backend-url", no_backend,
                     wrapper=hidden) as service:
            self.assertNotIn("Galaxy SDK", service.output("stdout"), "nothing is opened at start")
            service.get("/scan_hardware", headers=bearer("no-aravis"))
            service.stop()
        out = service.output("stdout")
        self.assertIn("Camera SDK library not found: ", out)
        self.assertIn("Warning: Galaxy SDK drivers are not installed.", out)
        self.assertIn("Galaxy SDK drivers not installed; no Daheng cameras available.",
                      service.output("stderr"))


class Cores(unittest.TestCase):
    def test_no_more_io_threads_than_cores_to_run_them(self):
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) < 2:
            self.skipTest("needs two cores")
        many = cores[:3]

        def threads_on(chosen):
            wrapper = ("taskset", "-c", ",".join(map(str, chosen)))
            with Service(wrapper=wrapper) as service:
                time.sleep(0.5)  # every thread started at start-up is running
                return len(os.listdir(f"/proc/{service.process.pid}/task"))

        self.assertEqual(threads_on(many) - threads_on(cores[:1]), len(many) - 1)


if __name__ == "__main__":
    unittest.main()
