"""What the frame benchmarks' runners share: the C++ benchmark binary run on the frames the
Python side made, in the same run as the Python rendition it is compared with."""

import json
import subprocess
import tempfile

import cv2


def run_on_frames(binary, frames, min_time):
    """Runs the Google Benchmark binary on the frames (a {(width, height): image} mapping),
    handed over as PNG files; returns its benchmark records by name."""
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for (width, height), frame in frames.items():
            paths.append(f"{folder}/{width}x{height}.png")
            cv2.imwrite(paths[-1], frame)
        out = subprocess.run([str(binary), f"--benchmark_min_time={min_time}", "--benchmark_format=json", *paths],
                             check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}
