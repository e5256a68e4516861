"""Starts the real lv-service binary for end-to-end tests and talks to it over HTTP."""

import itertools
import json
import os
import pathlib
import select
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import requests

BINARY = os.environ.get("LV_SERVICE_BINARY", "lv-service")

# Every bearer token a test sends carries this mark, so that the check at the end of the test
# run (no_token_in_output.py) can find any that the service let out. The same mark as in
# service_process.js.
TOKEN_MARK = "lvtoken-not-for-output"


def token(purpose):
    """A bearer token for the test's `purpose`."""
    return f"{TOKEN_MARK}-{purpose}"


def bearer(purpose):
    """An Authorization header with a bearer token for `purpose`."""
    return {"Authorization": f"Bearer {token(purpose)}"}


class OutputRecord:
    """Where one service's output and the answers it gave go, for the check at the end of the
    test run: files in the folder that LV_SERVICE_OUTPUT_DIR names (none without it)."""

    _numbers = itertools.count()

    def __init__(self, command):
        folder = os.environ.get("LV_SERVICE_OUTPUT_DIR")
        self._files = {}
        self._lock = threading.Lock()
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        stem = pathlib.Path(folder, f"py-{os.getpid()}-{next(self._numbers)}")
        for kind in ("output", "answers"):
            self._files[kind] = open(f"{stem}.{kind}.log", "ab", buffering=0)
        self.write("output", ("$ " + " ".join(command) + "\n").encode())

    def write(self, kind, data):
        with self._lock:
            if kind in self._files:
                self._files[kind].write(data)

    def answer(self, response):
        head = f"{response.request.method} {response.request.url} -> {response.status_code}\n"
        headers = "".join(f"{name}: {value}\n" for name, value in response.headers.items())
        self.write("answers", head.encode() + headers.encode() + response.content + b"\n\n")

    def close(self):
        with self._lock:
            for file in self._files.values():
                file.close()
            self._files.clear()


def camera_backend_arguments(args):
    """No camera backend for a service outside the simulated mode unless the test chooses one:
    looking for GigE Vision cameras broadcasts on every network the machine has."""
    if "--simulate" in args or "--camera-backend" in args:
        return []
    return ["--camera-backend", "none"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Service:
    """One running lv-service process on free ports; a context manager."""

    def __init__(self, *args, env=None, binary=BINARY, headless=True, cwd=None, wrapper=(),
                 stderr=subprocess.PIPE):
        """`wrapper`: a command that runs the service (such as a tracer); `stderr`: where the
        error output goes instead of being collected."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        command = [binary, "--port", str(self.port), "--relay-port", str(free_port())]
        if headless:
            command.append("--headless")
        command += camera_backend_arguments(args)
        self.record = OutputRecord([*wrapper, *command, *args])
        self.process = subprocess.Popen(
            [*wrapper, *command, *args],
            env={**os.environ, **(env or {})},
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=stderr,
            text=True,
        )
        # Read all along: a service that logs much would otherwise stall on a full pipe.
        self._output = {"stdout": [], "stderr": []}
        self._readers = [
            threading.Thread(target=self._collect, args=(stream, self._output[name]), daemon=True)
            for name, stream in (("stdout", self.process.stdout), ("stderr", self.process.stderr))
            if stream
        ]
        for reader in self._readers:
            reader.start()

    def _collect(self, stream, lines):
        for line in stream:
            lines.append(line)
            self.record.write("output", line.encode())

    def output(self, name="stderr"):
        """What the process has written to the stream so far."""
        return "".join(self._output[name])

    def __enter__(self):
        self.wait_ready()
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_ready(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.process.wait()
                for reader in self._readers:
                    reader.join()
                raise RuntimeError(f"lv-service exited early: {self.output()}")
            try:
                requests.get(self.base + "/api/ping", timeout=1)
                return
            except requests.ConnectionError:
                time.sleep(0.05)
        raise TimeoutError("lv-service did not answer /api/ping")

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post(self, path, **kwargs):
        return self.request("POST", path, **kwargs)

    def request(self, method, path, **kwargs):
        """The answer to one request; kept for the check at the end of the test run."""
        answer = requests.request(method, self.base + path, allow_redirects=False,
                                  **{"timeout": 10, **kwargs})
        self.record.answer(answer)
        return answer

    def stop(self, timeout=10.0):
        """Ends the process with SIGTERM; returns (exit code, stdout, stderr)."""
        if self.process.poll() is None:
            self.process.terminate()
        return self.wait(timeout)

    def wait(self, timeout=10.0):
        """Waits for the process to end by itself; returns (exit code, stdout, stderr)."""
        self.process.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout=timeout)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        self.record.close()
        return self.process.returncode, self.output("stdout"), self.output("stderr")


class SharedService(unittest.TestCase):
    """A test case whose tests share one service, started with the arguments in ARGS."""

    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.service = Service(*cls.ARGS).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()


class SharedSimulation(SharedService):
    """A test case whose tests share one service in simulated mode on the workstation that
    WORKSTATION describes."""

    WORKSTATION = {"units": []}

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        path = pathlib.Path(cls.folder.name, "workstation.json")
        path.write_text(json.dumps(cls.WORKSTATION))
        cls.ARGS = ("--simulate", "--workstation", str(path))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.folder.cleanup()


class DevicePort:
    """The host's end of a simulated serial device's pseudo-terminal, in raw mode."""

    def __init__(self, path):
        # Non-blocking: should another reader take the bytes between the poll and the read, the
        # wait runs into its deadline instead of blocking for good.
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.pending = b""  # read and not yet taken

    def close(self):
        os.close(self.fd)

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, done, timeout):
        """Reads into `pending` until `done(pending)` or `timeout` seconds; returns `pending`."""
        deadline = time.monotonic() + timeout
        while not done(self.pending) and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    self.pending += os.read(self.fd, 4096)
                except BlockingIOError:
                    pass
        return self.pending
