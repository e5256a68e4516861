"""Windowed mode with a stand-in browser, unpackaged and packaged."""

import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from lvservice import BINARY, Service

FLAGS = [
    "--new-window", "--no-default-browser-check", "--allow-insecure-localhost", "--disable-sync",
    "--start-maximized",
    "--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets",
]
SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]


def stand_in_browser(path, record, then):
    """A browser that writes its command line, one item a line, and then runs `then`."""
    path.write_text(f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > {record}\n{then}\n')
    path.chmod(path.stat().st_mode | stat.S_IEXEC)


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError
        time.sleep(0.05)


class Windowed(unittest.TestCase):
    def test_browser_exit_runs_shutdown_and_ends_the_process(self):
        with tempfile.TemporaryDirectory() as folder:
            record = pathlib.Path(folder, "command")
            for name in ("chromium", "chromium-browser"):
                stand_in_browser(pathlib.Path(folder, name), record, "sleep 0.5")
            service = Service(headless=False, env={"PATH": f"{folder}:{os.environ['PATH']}"})
            self.assertEqual(service.process.wait(timeout=20), 0)
            command = record.read_text().splitlines()
            expected = "chromium-browser" if os.path.exists("/usr/bin/chromium-browser") else "chromium"
            self.assertEqual(pathlib.Path(command[0]).name, expected)
            self.assertEqual(command[1:], ["--user-data-dir=/tmp/Lumivane/chromium-profile", *FLAGS,
                                           f"--app=http://127.0.0.1:{service.port}"])

    def test_browser_that_cannot_start_ends_the_service_with_status_1(self):
        # Traced where the tracer can run: then no signal may leave the service at all.
        tracer = shutil.which("strace")
        if tracer and subprocess.run([tracer, "-o", os.devnull, "true"]).returncode != 0:
            tracer = None
        with tempfile.TemporaryDirectory() as folder:  # an empty search path: no browser
            trace = pathlib.Path(folder, "trace")
            wrapper = [tracer, "-f", "-qq", "-e", "trace=kill", "-e", "signal=none",
                       "-o", str(trace)] if tracer else []
            service = Service(headless=False, wrapper=wrapper, env={"PATH": folder})
            code, _, err = service.wait(timeout=20)
            traced = trace.read_text() if tracer else ""
        self.assertNotIn("kill(", traced)
        self.assertEqual(code, 1)
        self.assertIn("The browser window could not be opened (cannot start chromium", err)
        self.assertIn("start with --headless", err)
        self.assertEqual(err.count("Shutting down"), 1)

    def test_packaged_build_uses_its_own_chromium_and_logs_to_file(self):
        with tempfile.TemporaryDirectory() as folder:
            package = pathlib.Path(folder, "package")
            place_build(package, package)
            (package / "chromium").mkdir()
            record = pathlib.Path(folder, "command")
            stand_in_browser(package / "chromium" / "chrome.exe", record, "exec sleep 60")
            local, state = pathlib.Path(folder, "local"), pathlib.Path(folder, "state")

            service = Service(binary=str(package / "lv-service"), headless=False,
                              env={"LOCALAPPDATA": str(local), "XDG_STATE_HOME": str(state)})
            command = run_until_shutdown(self, service, record)
            self.assertEqual(command[0], str(package / "chromium" / "chrome.exe"))
            self.assertEqual(command[1], f"--user-data-dir={local}/Lumivane/chromium-profile")
            self.assertEqual(command[2:], [*FLAGS, f"--app=http://127.0.0.1:{service.port}"])
            log = state / "Norvane" / "LV-Service" / "lv-service.log"
            self.assertIn("Logging to file: ", log.read_text())

    def test_installed_build_uses_the_system_chromium_and_its_data_under_share(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder, "usr")
            place_build(prefix / "bin", prefix / "share" / "lv-service")
            browsers = pathlib.Path(folder, "browsers")
            browsers.mkdir()
            record = pathlib.Path(folder, "command")
            stand_in_browser(browsers / "chromium", record, "exec sleep 60")
            stand_in_browser(browsers / "chromium-browser", record, "exec sleep 60")
            state = pathlib.Path(folder, "state")

            service = Service(binary=str(prefix / "bin" / "lv-service"), headless=False,
                              env={"PATH": f"{browsers}:{os.environ['PATH']}",
                                   "XDG_STATE_HOME": str(state)})
            command = run_until_shutdown(self, service, record)
            expected = "chromium-browser" if os.path.exists("/usr/bin/chromium-browser") else "chromium"
            self.assertEqual(command[0], str(browsers / expected))
            self.assertEqual(command[1], f"--user-data-dir={state}/Lumivane/chromium-profile")
            self.assertEqual(command[2:], [*FLAGS, f"--app=http://127.0.0.1:{service.port}"])
            log = state / "Norvane" / "LV-Service" / "lv-service.log"
            self.assertIn("Logging to file: ", log.read_text())


def place_build(executable_folder, data_folder):
    """The binary in `executable_folder`, its pages and the marker in `data_folder`, the
    pages marked so that a test sees which copy was served."""
    executable_folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(BINARY, executable_folder / "lv-service")
    for data in ("templates", "static"):
        shutil.copytree(SOURCE_TREE / data, data_folder / data)
    (data_folder / "lv-service.packaged").write_text("")
    with open(data_folder / "templates" / "dev_ui.html", "a") as page:
        page.write(f"\n<!-- {PAGE_MARK} -->\n")


PAGE_MARK = "served from the packaged data folder"


def run_until_shutdown(test, service, record):
    """Waits for the browser to start, checks that the marked pages are served, shuts the
    service down; returns the browser's command line."""
    service.wait_ready()
    wait_for(record.exists)
    page = service.get("/dev")
    test.assertEqual(page.status_code, 200)
    test.assertIn(PAGE_MARK, page.text)
    test.assertEqual(service.post("/shutdown").status_code, 200)
    test.assertEqual(service.process.wait(timeout=20), 0)
    return record.read_text().splitlines()

if __name__ == "__main__":
    unittest.main()
