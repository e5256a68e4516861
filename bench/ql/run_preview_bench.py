#!/usr/bin/python3
"""Time per frame of the Quellmark preview processing, in one run and on the same frames:
the C++ ql_preview_proc, its floor (the bare area resize of the frame) and the Python
rendition of the same steps, single-threaded and with OpenCV's default threads.

    /usr/bin/python3 bench/ql/run_preview_bench.py [--build build] [--min-time 1.0] [--json FILE]

The C++ side times the floor and ql_preview_proc in turns within one loop and reports the
median of each, so that a busy machine slows both alike.

Goals: ql_preview_proc at most 1.15 times the floor, and faster than the Python rendition.
"""

import argparse
import pathlib
import sys
import time

import cv2
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "bench" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "lv" / "ql" / "reference"))
import quellmark_preview as ql  # noqa: E402
from frame_bench import run_on_frames  # noqa: E402
from service_bench import Rows  # noqa: E402

SIZES = [(1600, 1200), (5472, 3648)]
FLOOR_GOAL = 1.15


def camera_frame(width, height):
    """A stone off the centre, so that the preview carries every mark, over sensor noise."""
    rng = np.random.default_rng(7)
    frame = rng.normal(18, 4, (height, width)).clip(0, 255).astype(np.uint8)
    center = (int(width * 0.68), int(height * 0.62))
    axes = (height // 7, height // 9)
    cv2.ellipse(frame, center, axes, 25, 0, 360, 150, -1, cv2.LINE_AA)
    cv2.ellipse(frame, center, (axes[0] // 2, axes[1] // 2), 25, 0, 360, 215, -1, cv2.LINE_AA)
    return frame


def python_ms_per_frame(frame, threads, min_time):
    cv2.setNumThreads(threads)
    raw, cache, flags = ql.RawFrame(frame), ql.StreamCache(), ql.QLPreviewFlags()
    ql.ql_preview_proc(raw, cache, flags)  # warm up
    runs, start = 0, time.perf_counter()
    while (elapsed := time.perf_counter() - start) < min_time:
        ql.ql_preview_proc(raw, cache, flags)
        runs += 1
    return 1000 * elapsed / runs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build", help="the CMake build folder")
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds to run each measurement")
    parser.add_argument("--json", help="file to write the summary rows to")
    args = parser.parse_args()
    binary = args.build.resolve() / "bench" / "ql" / "ql_preview_bench"
    if not binary.exists():
        sys.exit(f"{binary} is missing: build the target ql_preview_bench first")

    default_threads = cv2.getNumThreads()
    frames = {(width, height): camera_frame(width, height) for width, height in SIZES}
    cpp = run_on_frames(binary, frames, args.min_time)

    print(f"OpenCV {cv2.__version__}, default threads {default_threads}; milliseconds per frame\n")
    print(f"{'frame':>10} {'threads':>8} {'floor':>8} {'C++':>8} {'Python':>8} {'C++/floor':>10} {'Python/C++':>11}")
    met = True
    rows = Rows()
    for (width, height), frame in frames.items():
        for threads, label in ((1, "1"), (0, "default")):
            size = f"{width}x{height}"
            record = cpp[f"ql_preview_proc/{size}/{threads}"]
            floor, proc = record["floor_ms"], record["proc_ms"]
            python = python_ms_per_frame(frame, threads or default_threads, args.min_time)
            met &= proc <= FLOOR_GOAL * floor and proc < python
            print(f"{size:>10} {label:>8} {floor:8.3f} {proc:8.3f} {python:8.3f} {proc / floor:10.2f} {python / proc:11.2f}")
            case = f"Quellmark preview {width} x {height}, {label} thread{'s' if threads != 1 else ''}"
            rows.add(f"{case}: time per frame", f"{proc:.2f} ms", f"{floor:.2f} ms INTER_AREA resize",
                     proc / floor, f"<= {FLOOR_GOAL}", proc <= FLOOR_GOAL * floor)
            rows.add(f"{case}: against Python", f"{proc:.2f} ms", f"{python:.2f} ms Python", proc / python,
                     "< 1", proc < python)
    print(f"\ngoal (C++/floor <= {FLOOR_GOAL} and faster than Python): {'met' if met else 'NOT met'}")
    rows.write(args.json)


if __name__ == "__main__":
    main()
