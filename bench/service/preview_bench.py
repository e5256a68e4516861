#!/usr/bin/python3
"""Preview delivery: service CPU and frames per client while /lv clients watch a 400 x 300 preview.

Usage: bench/service/preview_bench.py [path/to/lv-service-testbed] [seconds]
       (default: build/release/lv-service-testbed, 10 s)
The testbed is the real application with a test unit whose camera stream changes 30 times a
second. Scenarios: 10 clients of which one selected the unit (one preview task), and 10 clients
that all selected it (ten preview tasks, each sending to every client). Goal: under 10% of one
core. Needs node and the packages in tests/node.
"""

import json
import os
import pathlib
import socket
import subprocess
import sys
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
CLIENTS = 10
UNIT = "KTEST-0001"
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def get(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read()


def start_testbed(binary):
    port = free_port()
    process = subprocess.Popen([binary, "--port", str(port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 20
    while True:
        try:
            get(url + "/api/ping")
            break
        except OSError:
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the testbed did not start")
            time.sleep(0.02)
    get(url + "/scan_hardware", {"Authorization": "Bearer bench"})
    return process, url


def run(binary, selecting, seconds):
    process, url = start_testbed(binary)
    try:
        clients = subprocess.Popen(
            ["node", str(HERE / "preview_clients.js"), url, UNIT, str(CLIENTS), str(selecting),
             str(seconds)],
            stdout=subprocess.PIPE, text=True,
            env={**os.environ, "NODE_PATH": str(ROOT / "tests/node/node_modules")})
        assert clients.stdout.readline().strip() == "measuring"
        began, cpu_began = time.monotonic(), cpu_seconds(process.pid)
        result = json.loads(clients.stdout.readline())
        elapsed, cpu = time.monotonic() - began, cpu_seconds(process.pid) - cpu_began
        clients.wait()
    finally:
        process.terminate()
        process.wait()
    frames = result["frames_per_second"]
    return {
        "cpu_percent": 100 * cpu / elapsed,
        "frames_min": min(frames),
        "frames_mean": sum(frames) / len(frames),
        "frame_kb": result["frame_bytes"] / 1024,
    }


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/release/lv-service-testbed")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    print(f"{CLIENTS} /lv clients, 400 x 300 preview, {seconds:g} s each; goal < 10% of one core")
    print(f"{'selecting clients':>18} {'service CPU %':>14} {'frames/s per client (min, mean)':>32}"
          f" {'frame text KiB':>15}")
    for selecting in (1, CLIENTS):
        r = run(binary, selecting, seconds)
        print(f"{selecting:>18} {r['cpu_percent']:>14.1f} {r['frames_min']:>15.1f}, {r['frames_mean']:<15.1f}"
              f" {r['frame_kb']:>15.1f}")


if __name__ == "__main__":
    main()
