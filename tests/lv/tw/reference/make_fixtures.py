#!/usr/bin/python3
"""Writes the Tarnwick analysis fixtures: NumPy's argsort, SciPy's gaussian_filter1d and
find_peaks on chosen sequences, and the measures of tarnwick_analysis.py on small synthetic
frames.

Run by hand with Debian's python3-scipy and python3-opencv after changing the cases or the
rendition, then commit tests/lv/tw/fixtures/:
    /usr/bin/python3 tests/lv/tw/reference/make_fixtures.py
The C++ tests only read the fixtures.
"""

import json
import math
import pathlib

import cv2
import numpy as np
from scipy.ndimage import gaussian_filter1d
from scipy.signal import find_peaks, peak_prominences, peak_widths

import tarnwick_analysis as tw

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
BACKGROUND = 20
FRAME = (160, 128)  # columns, rows


def real(value):
    """JSON has no NaN: null stands for it."""
    return None if math.isnan(value) else float(value)


def argsort_cases(rng):
    cases = []
    for n in (0, 1, 5, 16, 17, 18, 40, 200):
        values = rng.integers(0, 4, n).astype(np.float64)
        cases.append({"name": f"ties_{n}", "values": values.tolist()})
    # Organ pipes with ties drive NumPy's introsort to its heapsort fallback.
    i = np.arange(124)
    cases.append({"name": "organ_pipes", "values": (np.minimum(i, 123 - i) // 2).astype(np.float64).tolist()})
    with_nan = rng.normal(0, 1, 30)
    with_nan[[3, 17, 25]] = np.nan
    cases.append({"name": "nan_last", "values": [real(v) for v in with_nan]})
    for case in cases:
        values = np.array([np.nan if v is None else v for v in case["values"]], dtype=np.float64)
        case["order"] = np.argsort(values).tolist()
    return cases


def smoothing_cases(rng):
    cases = []
    for n in (1, 2, 3, 7, 15, 20, 41, 100):
        cases.append({"name": f"length_{n}", "input": rng.normal(50, 4, n).tolist(), "sigma": 5.0, "truncate": 4.0})
    cases.append({"name": "plateau", "input": [10.0] * 30 + [4.0] * 50 + [10.0] * 30, "sigma": 5.0, "truncate": 4.0})
    cases.append({"name": "sigma_1_5", "input": rng.normal(0, 1, 30).tolist(), "sigma": 1.5, "truncate": 4.0})
    cases.append({"name": "truncate_2", "input": rng.normal(0, 1, 12).tolist(), "sigma": 2.3, "truncate": 2.0})
    for case in cases:
        case["output"] = gaussian_filter1d(np.array(case["input"]), case["sigma"], mode="reflect",
                                           truncate=case["truncate"]).tolist()
    return cases


def peak_cases(rng):
    plateaus = [0, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 3, 1, 0, 2, 1, 1, 2, 0, 4, 4]
    close = [0, 5, 0, 4, 0, 0, 6, 0, 6, 0, 1, 0, 3, 0, 0, 3, 0]
    narrow = [0, 0, 4, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 2, 4, 4, 2, 0, 1, 4, 1, 0, 0]
    ties = np.zeros(120)
    ties[np.cumsum(rng.integers(2, 5, 34))] = 1.0  # 34 peaks of one height, 2 to 4 apart
    noisy = np.cumsum(rng.normal(0, 1, 200))
    cases = [
        {"name": "plateaus", "x": plateaus},
        {"name": "plateaus_distance_3", "x": plateaus, "distance": 3.0},
        {"name": "close_distance_2", "x": close, "distance": 2.0},
        {"name": "close_distance_2_5", "x": close, "distance": 2.5},
        {"name": "close_distance_3", "x": close, "distance": 3.0},
        {"name": "close_distance_7", "x": close, "distance": 7.0},
        {"name": "narrow_width_1_7", "x": narrow, "width": 1.7},
        {"name": "narrow_width_3_5", "x": narrow, "width": 3.5},
        {"name": "narrow_width_and_distance", "x": narrow, "width": 2.0, "distance": 6.0},
        {"name": "equal_heights_distance_5", "x": ties.tolist(), "distance": 5.0},
        {"name": "noisy", "x": noisy.tolist(), "distance": 200 / 16, "width": 200 / 64},
        {"name": "distance_below_1", "x": close, "distance": 0.9375},
        {"name": "too_short", "x": [1.0, 2.0]},
    ]
    for case in cases:
        x = np.array(case["x"], dtype=np.float64)
        try:
            case["peaks"] = find_peaks(x, distance=case.get("distance"), width=case.get("width"))[0].tolist()
        except ValueError:
            case["peaks"] = None
        maxima = find_peaks(x)[0]
        prominences, left, right = peak_prominences(x, maxima)
        widths, heights, left_ips, right_ips = peak_widths(x, maxima, rel_height=0.5)
        full = peak_widths(x, maxima, rel_height=1.0)[0]
        case["maxima"] = [{"peak": int(p), "prominence": float(pr), "left_base": int(lb), "right_base": int(rb),
                           "width": float(w), "height": float(h), "left_ip": float(li), "right_ip": float(ri),
                           "full_width": float(fw)}
                          for p, pr, lb, rb, w, h, li, ri, fw in
                          zip(maxima, prominences, left, right, widths, heights, left_ips, right_ips, full)]
    return cases


def minima_cases(rng):
    """The radius minima step alone: smoothing, then find_peaks with N/16 and N/64."""
    def lobed(n, lobes, noise):
        angles = np.linspace(-np.pi, np.pi, n, endpoint=False)
        return 50 + 5 * np.cos(lobes * angles) + rng.normal(0, noise, n)

    dents = np.full(1000, 50.0)
    dents[[100, 400]] -= 4.0  # narrower than 1000/64 once smoothed
    dents[240:260] -= 2.0
    dents[690:710] -= 2.0
    dips = np.full(200, 60.0)
    dips[np.arange(5, 200, 10)] = 55.0  # twenty equal dips, closer than 200/16
    cases = [
        {"name": "fewer_than_16", "radii": lobed(15, 3, 0.5).tolist()},
        {"name": "exactly_16", "radii": lobed(16, 2, 0.5).tolist()},
        {"name": "seventeen", "radii": lobed(17, 2, 0.5).tolist()},
        {"name": "three_lobes", "radii": lobed(90, 3, 0.3).tolist()},
        {"name": "six_lobes_noisy", "radii": lobed(250, 6, 1.0).tolist()},
        {"name": "narrow_and_wide_dents", "radii": dents.tolist()},
        {"name": "plateau", "radii": ([60.0] * 40 + [50.0] * 40) * 2},
        {"name": "equal_close_dips", "radii": dips.tolist()},
        {"name": "monotonic", "radii": np.linspace(30, 60, 120).tolist()},
    ]
    for case in cases:
        try:
            case["minima"] = tw.radius_minima_indices(np.array(case["radii"]))[0].tolist()
        except ValueError:
            case["minima"] = None
    return cases


def blank():
    return np.full(FRAME[::-1], BACKGROUND, np.uint8)


def frame_cases():
    center = (FRAME[0] // 2, FRAME[1] // 2)
    frames = {}
    frames["sharp_disc"] = cv2.circle(blank(), center, 38, 200, -1)
    frames["blurred_disc"] = cv2.GaussianBlur(frames["sharp_disc"], (0, 0), 3)
    hexagon = blank()
    corners = [(center[0] + 45 * math.cos(a), center[1] + 45 * math.sin(a)) for a in np.arange(6) * math.pi / 3 + 0.2]
    cv2.fillPoly(hexagon, [np.array(corners, np.int32)], 170, cv2.LINE_AA)
    cv2.circle(hexagon, center, 20, 230, -1, cv2.LINE_AA)
    frames["hexagon_stone"] = cv2.GaussianBlur(hexagon, (0, 0), 1.2)
    # An outline of 22 points: smoothed over so few, its radius has no minimum inside the sequence.
    frames["small_stone"] = cv2.ellipse(blank(), center, (6, 9), 45, 0, 360, 200, -1)
    square = blank()
    square[30:90, 50:110] = 180
    frames["square"] = square
    frames["uniform"] = blank()
    edge = blank()
    cv2.ellipse(edge, (12, 70), (40, 30), 15, 0, 360, 210, -1, cv2.LINE_AA)
    frames["stone_at_edge"] = cv2.GaussianBlur(edge, (0, 0), 1.5)
    dim = blank()
    frames["dim_stone"] = cv2.circle(dim, center, 35, 85, -1, cv2.LINE_AA)
    ring = blank()
    cv2.circle(ring, center, 45, 200, -1, cv2.LINE_AA)
    frames["ring"] = cv2.circle(ring, center, 25, BACKGROUND, -1, cv2.LINE_AA)

    cases = []
    for name, frame in frames.items():
        cv2.imwrite(str(FIXTURES / f"{name}.png"), frame)
        case = {"name": name}
        try:
            selected, every = tw.get_sharpness_gradient(frame)
            case["gradient"] = [real(selected), real(every)]
        except Exception:
            case["gradient"] = None
        case["laplacian"] = tw.get_sharpness_laplacian(frame)
        (selected, every), laplacian = tw.measure_focus(frame)
        case["focus"] = {"gradient": [real(selected), real(every)], "laplacian": float(laplacian)}
        colour, area = tw.measure_alignment(frame)
        case["alignment"] = {"colour": colour, "area": area}
        cases.append(case)
    return cases


def main():
    rng = np.random.default_rng(13)
    FIXTURES.mkdir(exist_ok=True)
    expected = {
        "argsort": argsort_cases(rng),
        "gaussian_filter1d": smoothing_cases(rng),
        "find_peaks": peak_cases(rng),
        "radius_minima": minima_cases(rng),
        "frames": frame_cases(),
        "sobel_kernel_norm": {str(k): tw.sobel_kernel_norm(k) for k in (1, 3, 5, 7)},
    }
    (FIXTURES / "expected.json").write_text(json.dumps(expected, indent=1, allow_nan=False) + "\n")


if __name__ == "__main__":
    main()
