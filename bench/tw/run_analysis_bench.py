#!/usr/bin/python3
"""Frames per second of the Tarnwick analysis workers on one core, in one run and on the same
frames: the C++ focus and alignment workers (each frame through its queues) and the Python
rendition of the same measures (tests/lv/tw/reference/tarnwick_analysis.py, per frame, no
queues), OpenCV on one thread.

    /usr/bin/python3 bench/tw/run_analysis_bench.py [--build build/release] [--min-time 1.0]

Goals at 612 x 512: at least 300 frames per second for each worker and at least 3 times the
Python rendition.
"""

import argparse
import pathlib
import sys
import time

import cv2
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "lv" / "tw" / "reference"))
import tarnwick_analysis as tw  # noqa: E402
from frame_bench import run_on_frames  # noqa: E402

# 4 x 4-binned frames of a 2448 x 2048 and a 5472 x 3648 sensor.
SIZES = [(612, 512), (1368, 912)]
GOAL_SIZE = (612, 512)
FPS_GOAL = 300
RATIO_GOAL = 3


def binned_frame(width, height):
    """A polished stone seen from above, over sensor noise: a crown with a brighter octagonal
    table, outlines softened as summing binning leaves them."""
    rng = np.random.default_rng(11)
    frame = rng.normal(18, 3, (height, width))
    center = np.array([width * 0.52, height * 0.48])
    crown = np.zeros((height, width), np.uint8)
    cv2.circle(crown, tuple(int(c) for c in center), int(height * 0.3), 1, -1, cv2.LINE_AA)
    table = np.zeros((height, width), np.uint8)
    angles = np.arange(8) * np.pi / 4 + np.pi / 8
    corners = center + height * 0.17 * np.stack([np.cos(angles), np.sin(angles)], axis=1)
    cv2.fillPoly(table, [corners.astype(np.int32)], 1, cv2.LINE_AA)
    frame += 130 * crown + 70 * table
    return cv2.GaussianBlur(frame, (0, 0), 1.0).clip(0, 255).astype(np.uint8)


def python_fps(measure, frame, min_time):
    measure(frame)  # warm up
    runs, start = 0, time.perf_counter()
    while (elapsed := time.perf_counter() - start) < min_time:
        measure(frame)
        runs += 1
    return runs / elapsed


def python_alignment(frame, best=[0]):
    """The alignment worker's step for one frame: its measures, and the best-colour check."""
    colour, area = tw.measure_alignment(frame)
    if colour > best[0]:
        best[0] = colour
    return colour, area


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "release", help="the CMake build folder")
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds to run each measurement")
    args = parser.parse_args()
    binary = args.build.resolve() / "bench" / "tw" / "tw_analysis_bench"
    if not binary.exists():
        sys.exit(f"{binary} is missing: build the target tw_analysis_bench first")

    cv2.setNumThreads(1)
    frames = {(width, height): binned_frame(width, height) for width, height in SIZES}
    cpp = {name.split("/real_time")[0]: record["items_per_second"]
           for name, record in run_on_frames(binary, frames, args.min_time).items()}

    print(f"OpenCV {cv2.__version__} on one thread; frames per second\n")
    print(f"{'worker':>10} {'frame':>10} {'C++':>9} {'Python':>9} {'C++/Python':>11}")
    met = True
    for (width, height), frame in frames.items():
        size = f"{width}x{height}"
        for worker, measure in (("focus", tw.measure_focus), ("alignment", python_alignment)):
            fps = cpp[f"{worker}_worker/{size}"]
            python = python_fps(measure, frame, args.min_time)
            if (width, height) == GOAL_SIZE:
                met &= fps >= FPS_GOAL and fps >= RATIO_GOAL * python
            print(f"{worker:>10} {size:>10} {fps:9.0f} {python:9.0f} {fps / python:11.2f}")
    print(f"\ngoal at {GOAL_SIZE[0]}x{GOAL_SIZE[1]} (at least {FPS_GOAL} frames per second and "
          f"{RATIO_GOAL} times Python for each worker): {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
