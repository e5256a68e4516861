#!/usr/bin/python3
"""Preview delivery: the service's CPU per preview frame delivered to its /lv clients, against
the floor, the WebP encode of each new frame once at the service's settings.

Usage: bench/service/preview_bench.py [--build build/release] [--seconds 10] [--json FILE]

lv-service-testbed (the real application with a test unit whose camera stream changes 30 times a
second) delivers its 400 x 300 preview to 1 client, then to 10 clients that all selected the unit
(ten preview tasks taking turns), while the service's CPU is read from /proc. Meanwhile, so that
both meet the machine in the same state, bench/service/preview_floor encodes the same frames at
the service's settings, paced at 10 frames a second as the service sends them, on a core of its
own. A frame sent to every client counts once. Goal: the service's CPU per frame at most 1.3
times the floor's CPU per encode, whatever the number of clients. No hardware counter is read
meanwhile: on a virtual machine, counting a thread's cycles makes its every context switch cost
(some 0.3 ms each on the development machine's). Needs node and the packages in tests/node.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from service_bench import ROOT, Rows, cpu_seconds, free_port, load_average, met, start, stop  # noqa: E402

UNIT = "KTEST-0001"
RATE = 10  # frames a second, the service's preview pace
SCENARIOS = ((1, 1), (10, 10))  # (clients, of which selecting)
GOAL = 1.3


def cores():
    """A core for the service, one for the floor (each alone on its core: two processes that
    wake at the same moment on one core are charged unlike amounts of CPU time on a virtual
    machine), and those left to the clients, from those this process may use; core 0, which
    takes most interrupts, only when there are too few others."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 3:
        sys.exit(f"needs 3 cores, has {len(allowed)}")
    first = 1 if len(allowed) > 3 else 0
    service, floor_core = allowed[first], allowed[first + 1]
    clients = [core for core in allowed if core not in (service, floor_core)]
    return str(service), str(floor_core), ",".join(map(str, clients))


def floor(build, seconds, core):
    return subprocess.Popen(["taskset", "-c", core, str(build / "bench/service/preview_floor"),
                             "--seconds", str(seconds), "--rate", str(RATE)],
                            stdout=subprocess.PIPE, text=True)


def deliver(build, clients, selecting, seconds):
    """The service delivering to `clients`, of which `selecting` selected the unit, with the
    floor beside it."""
    port = free_port()
    service_core, floor_core, others = cores()
    process, _ = start([str(build / "lv-service-testbed"), "--port", str(port)], port, service_core)
    url = f"http://127.0.0.1:{port}"
    try:
        scan = urllib.request.Request(url + "/scan_hardware", headers={"Authorization": "Bearer bench"})
        urllib.request.urlopen(scan, timeout=30).read()
        watchers = subprocess.Popen(
            ["taskset", "-c", others, "node", str(HERE / "preview_clients.js"), url, UNIT, str(clients),
             str(selecting), str(seconds)],
            stdout=subprocess.PIPE, text=True,
            env={**os.environ, "NODE_PATH": str(ROOT / "tests/node/node_modules")})
        if watchers.stdout.readline().strip() != "measuring":
            raise RuntimeError("the clients did not start")
        began, cpu_began = time.monotonic(), cpu_seconds(process.pid)
        encoder = floor(build, seconds, floor_core)
        result = json.loads(watchers.stdout.readline())
        elapsed, cpu = time.monotonic() - began, cpu_seconds(process.pid) - cpu_began
        encode = json.loads(encoder.communicate()[0])
        watchers.wait()
    finally:
        stop(process)
    per_client = result["frames_per_second"]
    return {
        "floor": encode,
        "elapsed": elapsed,
        "cpu": cpu,
        "frames": sum(per_client) / len(per_client) * seconds,  # each sent to every client
        "frames_min": min(per_client),
        "frames_mean": sum(per_client) / len(per_client),
        "frame_kib": result["frame_bytes"] / 1024,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build/release")
    parser.add_argument("--seconds", type=float, default=10, help="seconds of each measurement")
    parser.add_argument("--json", help="file to write the summary rows to")
    args = parser.parse_args()
    build = args.build.resolve()

    service_core, floor_core, others = cores()
    print(f"Preview delivery at {RATE} frames/s, {args.seconds:g} s each; the service on core "
          f"{service_core}, the floor beside it on core {floor_core}, the clients on {others}; "
          f"load {load_average()}")
    print(f"  {'clients':>7} {'CPU %':>6} {'frames/s per client':>19} {'KiB':>4} {'ms/frame':>8}"
          f" {'µs/delivery':>11} {'floor ms':>8} {'ratio':>5}  {'goal <= ' + str(GOAL):<13}"
          f" {'floor process ms':>16}")
    rows = Rows()
    for clients, selecting in SCENARIOS:
        r = deliver(build, clients, selecting, args.seconds)
        encode = r["floor"]
        frame_ms = 1000 * r["cpu"] / r["frames"]
        ratio = frame_ms / encode["webp_ms"]
        print(f"  {clients:>7} {100 * r['cpu'] / r['elapsed']:>6.1f} {r['frames_min']:>8.1f} to "
              f"{r['frames_mean']:<7.1f} {r['frame_kib']:>4.1f} {frame_ms:>8.2f} {1000 * frame_ms / clients:>11.0f}"
              f" {encode['webp_ms']:>8.2f} {ratio:>5.2f}  {met(ratio <= GOAL):<13} {encode['process_ms']:>16.2f}")
        rows.add(f"preview delivery, {clients} client{'s' if clients > 1 else ''}: CPU per frame",
                 f"{frame_ms:.2f} ms", f"{encode['webp_ms']:.2f} ms WebP encode", ratio, f"<= {GOAL}",
                 ratio <= GOAL)
    print("  floor process ms: the floor's whole process per frame, its wake-up included (the goal's "
          "floor is the encode alone)")
    rows.write(args.json)


if __name__ == "__main__":
    main()
