#!/usr/bin/python3
"""Start-up time, idle memory and /api/ping throughput of lv-service against a Node http server.

Usage: bench/service/ping_bench.py [path/to/lv-service]   (default: build/release/lv-service)
Needs wrk (Debian package wrk) and node.
"""

import os
import pathlib
import re
import socket
import subprocess
import sys
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rss_mb(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1)) / 1024


def start(command, port):
    """Starts a server; returns (process, seconds until its first /api/ping answer)."""
    began = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}/api/ping"
    while True:
        try:
            with urllib.request.urlopen(url, timeout=1) as answer:
                answer.read()
            return process, time.perf_counter() - began
        except OSError:
            if process.poll() is not None or time.perf_counter() - began > 20:
                raise RuntimeError(f"{command[0]} did not start")
            time.sleep(0.001)


def wrk(port):
    out = subprocess.run(
        ["wrk", "-t2", "-c64", "-d10s", "--latency", f"http://127.0.0.1:{port}/api/ping"],
        capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    return rps, float(p99.group(1)) * scale


def measure(name, command, port):
    process, startup = start(command, port)
    try:
        time.sleep(2)
        idle = rss_mb(process.pid)
        rps, p99 = wrk(port)
    finally:
        process.terminate()
        process.wait(timeout=10)
    print(f"{name:12} start {startup * 1000:7.1f} ms  idle {idle:6.1f} MB  "
          f"{rps:9.0f} req/s  p99 {p99:6.2f} ms")
    return startup, idle, rps, p99


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/release/lv-service")
    port = free_port()
    ours = measure("lv-service", [binary, "--headless", "--port", str(port),
                                  "--relay-port", str(free_port())], port)
    port = free_port()
    node = measure("node http", ["node", str(HERE / "node_ping.js"), str(port)], port)
    print(f"ratios (lv-service / node): start {ours[0] / node[0]:.2f}  idle {ours[1] / node[1]:.2f}  "
          f"req/s {ours[2] / node[2]:.2f}  p99 {ours[3] / node[3]:.2f}")


if __name__ == "__main__":
    main()
