"""What the Python benchmarks share: a free port, a process's CPU from /proc, starting a server
and waiting for its first /api/ping answer, the machine's load, and the rows of the summary
table that bench/run prints (written with --json FILE)."""

import json
import os
import pathlib
import socket
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(*pids):
    """User and system CPU of the processes so far, in seconds (10 ms ticks)."""
    ticks = 0
    for pid in pids:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def ping(port):
    """The body of one GET /api/ping on a connection of its own; OSError while nothing answers,
    RuntimeError for an answer other than 200."""
    with socket.create_connection(("127.0.0.1", port), timeout=1) as connection:
        connection.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = b""
        while chunk := connection.recv(4096):
            reply += chunk
    if not reply.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(f"unexpected answer: {reply!r}")
    return reply.split(b"\r\n\r\n", 1)[1]


def start(command, port, cores=None, timeout=20):
    """Starts a server (pinned to `cores` when given); returns (process, seconds from the start
    to its first /api/ping answer)."""
    if cores:
        command = ["taskset", "-c", cores] + command
    began = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            ping(port)
            return process, time.perf_counter() - began
        except OSError:
            if process.poll() is not None or time.perf_counter() - began > timeout:
                stop(process)
                raise RuntimeError(f"{command[0]} did not start")
            time.sleep(0.0002)


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def met(condition):
    return "met" if condition else "NOT met"


class Rows:
    """The benchmark's lines of the summary table: measure, the project's figure, the anchor's,
    their ratio (None where the goal is a bound of its own), the goal and whether it is met."""

    def __init__(self):
        self.rows = []

    def add(self, measure, project, anchor, ratio, goal, met):
        self.rows.append({"measure": measure, "project": project, "anchor": anchor,
                          "ratio": ratio, "goal": goal, "met": bool(met)})

    def write(self, path):
        if path:
            pathlib.Path(path).write_text(json.dumps({"rows": self.rows}) + "\n")
