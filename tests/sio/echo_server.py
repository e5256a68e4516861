"""Starts examples/sio_echo on a free port for one test module and collects its log."""
import subprocess
import threading

PROTOCOL_OPTIONS = [
    "--ping-interval", "300", "--ping-timeout", "200",
    "--max-payload", "1000000", "--connect-timeout", "1000",
    "--max-buffered-bytes", "1000000",
]


# For floods: a heartbeat that a client busy receiving cannot miss.
RELAXED_HEARTBEAT = {"--ping-interval": "1000", "--ping-timeout": "5000"}


class EchoServer:
    def __init__(self, binary, overrides=None):
        options = list(PROTOCOL_OPTIONS)
        for flag, value in (overrides or {}).items():
            options[options.index(flag) + 1] = value
        self.process = subprocess.Popen(
            [binary, "--port", "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            raise RuntimeError("sio_echo did not start: " + line + self.process.stderr.read())
        self.port = int(line.split()[-1])
        self.url = f"http://127.0.0.1:{self.port}"
        self._log = []
        self._log_changed = threading.Condition()
        threading.Thread(target=self._collect_log, daemon=True).start()

    def _collect_log(self):
        for line in self.process.stderr:
            with self._log_changed:
                self._log.append(line)
                self._log_changed.notify_all()

    def wait_for_log(self, predicate, timeout=5.0):
        """Waits until a log line satisfies predicate; returns that line or None."""
        def find():
            return next((line for line in self._log if predicate(line)), None)
        with self._log_changed:
            self._log_changed.wait_for(find, timeout)
            return find()

    def stop(self):
        """Stops the server; one that does not stop within seconds is killed and reported, and
        so is one that stops with a failure (a sanitized build reports leaks in its exit status)."""
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("sio_echo did not stop on SIGTERM") from None
        if self.process.returncode != 0:
            with self._log_changed:
                log = "".join(self._log)
            raise AssertionError(f"sio_echo stopped with {self.process.returncode}: {log}")
