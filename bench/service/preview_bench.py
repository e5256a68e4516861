#!/usr/bin/python3
"""Preview delivery: the service's CPU per preview frame delivered to its /lv clients, against
the floor, the WebP encode of each new frame once at the service's settings.

Usage: bench/service/preview_bench.py [--build build/release] [--seconds 10] [--json FILE]

lv-service-testbed (the real application with a test unit whose camera stream changes 30 times a
second) delivers its 400 x 300 preview to 1 client, then to 10 clients that all selected the unit
(ten preview tasks taking turns), while the service's CPU is read from /proc. Meanwhile, so that
both meet the machine in the same state, bench/service/preview_floor encodes the same frames at
the service's settings, paced at 10 frames a second as the service sends them. A frame sent to
every client counts once. Goal: CPU per frame at most 1.3 times the floor's CPU per encode,
whatever the number of clients. Where perf can count the service's cycles, their ratio to the
floor's is shown too: CPU time on a shared virtual machine also holds time the hypervisor took.
Needs node and the packages in tests/node.
"""

import argparse
import json
import os
import pathlib
import shutil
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
    """The core the service and the floor share (not core 0, which takes most interrupts, when
    there are others), and those left to the clients, from those this process may use."""
    allowed = sorted(os.sched_getaffinity(0))
    shared = allowed[1] if len(allowed) > 2 else allowed[0]
    return str(shared), ",".join(str(core) for core in allowed if core != shared) or str(shared)


def floor(build, seconds, core):
    return subprocess.Popen(["taskset", "-c", core, str(build / "bench/service/preview_floor"),
                             "--seconds", str(seconds), "--rate", str(RATE)],
                            stdout=subprocess.PIPE, text=True)


def cycles(pid, seconds):
    """perf stat counting the process's CPU cycles for `seconds`; None without perf."""
    if not shutil.which("perf"):
        return None
    return subprocess.Popen(["perf", "stat", "-x", ",", "-e", "cycles", "-p", str(pid), "--",
                             "sleep", str(seconds)], stderr=subprocess.PIPE, text=True)


def counted(perf):
    if perf is None:
        return None
    value = perf.communicate()[1].strip().splitlines()[-1].split(",")[0]
    return int(value) if value.isdigit() else None


def deliver(build, clients, selecting, seconds):
    port = free_port()
    shared, others = cores()
    process, _ = start([str(build / "lv-service-testbed"), "--port", str(port)], port, shared)
    url = f"http://127.0.0.1:{port}"
    try:
        scan = urllib.request.Request(url + "/scan_hardware", headers={"Authorization": "Bearer bench"})
        urllib.request.urlopen(scan, timeout=30).read()
        watchers = subprocess.Popen(
            ["taskset", "-c", others, "node", str(HERE / "preview_clients.js"), url, UNIT, str(clients), str(selecting),
             str(seconds)],
            stdout=subprocess.PIPE, text=True,
            env={**os.environ, "NODE_PATH": str(ROOT / "tests/node/node_modules")})
        if watchers.stdout.readline().strip() != "measuring":
            raise RuntimeError("the clients did not start")
        began, cpu_began = time.monotonic(), cpu_seconds(process.pid)
        encoder, perf = floor(build, seconds, shared), cycles(process.pid, seconds)
        result = json.loads(watchers.stdout.readline())
        elapsed, cpu = time.monotonic() - began, cpu_seconds(process.pid) - cpu_began
        encode = json.loads(encoder.communicate()[0])
        service_cycles = counted(perf)
        watchers.wait()
    finally:
        stop(process)
    per_client = result["frames_per_second"]
    frames = sum(per_client) / len(per_client) * seconds  # each sent to every client
    return {
        "floor": encode,
        "cpu_percent": 100 * cpu / elapsed,
        "frames_min": min(per_client),
        "frames_mean": sum(per_client) / len(per_client),
        "ms_per_frame": 1000 * cpu / frames if frames else float("inf"),
        "us_per_delivery": 1e6 * cpu / (frames * clients) if frames else float("inf"),
        "cycles_per_frame": service_cycles / frames if service_cycles and frames else None,
        "frame_kib": result["frame_bytes"] / 1024,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build/release")
    parser.add_argument("--seconds", type=float, default=10, help="seconds of each measurement")
    parser.add_argument("--json", help="file to write the summary rows to")
    args = parser.parse_args()
    build = args.build.resolve()

    shared, others = cores()
    print(f"Preview delivery at {RATE} frames/s, {args.seconds:g} s each; the service and the floor "
          f"beside it on core {shared}, the clients on {others}; load {load_average()}")
    print(f"  {'clients':>7} {'CPU %':>6} {'frames/s per client':>19} {'KiB':>4} {'ms/frame':>8}"
          f" {'µs/delivery':>11} {'floor ms':>8} {'ratio':>5}  {'goal <= ' + str(GOAL):<13}"
          f" {'Mcycles/frame':>13} {'floor':>5} {'ratio':>5}  {'floor process ms':>16}")
    rows = Rows()
    for clients, selecting in SCENARIOS:
        r = deliver(build, clients, selecting, args.seconds)
        encode = r["floor"]
        ratio = r["ms_per_frame"] / encode["webp_ms"]
        noun = f"{clients} client{'s' if clients > 1 else ''}"
        cycles_text = f"{'(no counter)':>25}"
        if r["cycles_per_frame"] and encode["webp_cycles"]:
            cycle_ratio = r["cycles_per_frame"] / encode["webp_cycles"]
            cycles_text = (f"{r['cycles_per_frame'] / 1e6:>13.1f} {encode['webp_cycles'] / 1e6:>5.1f}"
                           f" {cycle_ratio:>5.2f}")
        print(f"  {clients:>7} {r['cpu_percent']:>6.1f} {r['frames_min']:>8.1f} to {r['frames_mean']:<7.1f}"
              f" {r['frame_kib']:>4.1f} {r['ms_per_frame']:>8.2f} {r['us_per_delivery']:>11.0f}"
              f" {encode['webp_ms']:>8.2f} {ratio:>5.2f}  {met(ratio <= GOAL):<13} {cycles_text}"
              f"  {encode['process_ms']:>16.2f}")
        rows.add(f"preview delivery, {noun}: CPU time per frame", f"{r['ms_per_frame']:.2f} ms",
                 f"{encode['webp_ms']:.2f} ms WebP encode", ratio, f"<= {GOAL}", ratio <= GOAL)
        if r["cycles_per_frame"] and encode["webp_cycles"]:
            rows.add(f"preview delivery, {noun}: CPU cycles per frame",
                     f"{r['cycles_per_frame'] / 1e6:.1f} M", f"{encode['webp_cycles'] / 1e6:.1f} M WebP encode",
                     cycle_ratio, f"<= {GOAL}", cycle_ratio <= GOAL)
    print("  (floor process ms: the floor's whole process per frame, its wake-up included; the "
          "goal's floor is the encode alone)")
    rows.write(args.json)


if __name__ == "__main__":
    main()
