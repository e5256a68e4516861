#!/usr/bin/python3
"""Writes the Quellmark preview fixtures: synthetic camera frames, the previews and flags the
Python rendition gives for them, and its measures of each frame's stone.

Run by hand after changing the frames or the rendition, then commit tests/lv/ql/fixtures/:
    /usr/bin/python3 tests/lv/ql/reference/make_fixtures.py
The C++ tests only read the fixtures.
"""

import json
import pathlib
import re

import cv2
import numpy as np

import quellmark_preview as ql

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
BACKGROUND = 20


def blank(size):
    width, height = size
    return np.full((height, width), BACKGROUND, np.uint8)


def stone(size, center, axes, angle_deg, table=True):
    """A polished stone: a bright crown with a brighter table, outlines anti-aliased."""
    frame = blank(size)
    center = tuple(int(c) for c in center)
    cv2.ellipse(frame, center, axes, angle_deg, 0, 360, 160, -1, cv2.LINE_AA)
    if table:
        table_axes = (axes[0] * 11 // 20, axes[1] * 11 // 20)
        cv2.ellipse(frame, center, table_axes, angle_deg, 0, 360, 215, -1, cv2.LINE_AA)
    return frame


def rectangle(size, preview_box):
    """A bright block whose preview at a quarter of each side is exactly `preview_box`
    (columns x0..x1 and rows y0..y1, inclusive)."""
    frame = blank(size)
    x0, y0, x1, y1 = preview_box
    frame[4 * y0:4 * (y1 + 1), 4 * x0:4 * (x1 + 1)] = 200
    return frame


def ring(size, center, outer_axes, inner_axes):
    """A bright oval with a dark hole: the hole's outline is found too."""
    frame = blank(size)
    cv2.ellipse(frame, center, outer_axes, 0, 0, 360, 190, -1, cv2.LINE_AA)
    cv2.ellipse(frame, center, inner_axes, 0, 0, 360, BACKGROUND, -1, cv2.LINE_AA)
    return frame


def two_stones(size):
    frame = stone(size, (600, 500), (120, 90), 10)
    cv2.circle(frame, (1250, 850), 60, 200, -1, cv2.LINE_AA)
    return frame


def speck(size):
    frame = blank(size)
    frame[600:624, 800:824] = 230  # 6 x 6 preview pixels, smaller than the 9 x 9 ellipse
    return frame


FULL = (1600, 1200)  # 400 x 300 preview: allowed radius 45, cross 11, centre (200, 150)
ODD = (1001, 751)    # 250 x 187 preview: allowed radius 28, cross 7, centre (125, 93)

# Each sequence runs through one cache and one set of flags, in order. A step is a frame
# and its status; a frame of None stands for a raw frame without pixels.
SEQUENCES = {
    "tracking": [
        ("empty", blank(FULL), 0),
        ("stone_off_center", stone(FULL, (1200, 800), (160, 100), 30), 0),
        ("incomplete", stone(FULL, (300, 300), (160, 100), 30), ql.FRAME_INCOMPLETE),
        ("stone_nearer", stone(FULL, (1040, 680), (160, 100), 30), 0),
        ("stone_centered", stone(FULL, (820, 608), (160, 100), 30), 0),
        ("stone_still", stone(FULL, (820, 608), (160, 100), 30), 0),
        ("stone_turned", stone(FULL, (820, 608), (160, 100), 90), 0),
        ("no_pixels", None, 0),
        ("edge_at_column_10", rectangle(FULL, (10, 130, 60, 170)), 0),
        ("edge_at_column_11", rectangle(FULL, (11, 130, 61, 170)), 0),
        ("speck_only", speck(FULL), 0),
        ("two_stones", two_stones(FULL), 0),
        ("ring", ring(FULL, (800, 600), (220, 150), (120, 80)), 0),
        ("all_at_threshold", np.full(FULL[::-1], 90, np.uint8), 0),
    ],
    "allowed_circle": [
        ("distance_44_90", rectangle(FULL, (224, 146, 265, 166)), 0),
        ("distance_45_00", rectangle(FULL, (207, 176, 247, 196)), 0),
        ("bar_tilted_right", stone(FULL, (800, 600), (240, 40), 85, table=False), 0),
        ("bar_tilted_more", stone(FULL, (800, 600), (240, 40), 80, table=False), 0),
        ("bar_across_vertical", stone(FULL, (800, 600), (240, 40), 95, table=False), 0),
    ],
    "odd_size": [
        ("stone_far", stone(ODD, (800, 560), (110, 80), -20), 0),
        ("stone_centered", stone(ODD, (505, 380), (110, 80), -20), 0),
        ("stone_at_corner", stone(ODD, (120, 100), (110, 80), 45), 0),
    ],
}


def frame_measures(frame):
    """The utilities on the full frame, for the frame's largest blob."""
    cnt = ql.get_largest_cnt(frame)
    if cnt is None:
        return None
    crop = ql.crop_to_largest_cnt(frame, cnt=cnt)
    # The crop is a view of the frame: where it starts tells its box.
    offset = crop.__array_interface__["data"][0] - frame.__array_interface__["data"][0]
    top, left = divmod(offset, frame.strides[0])
    return {
        "contour_points": len(cnt),
        "contour_area": cv2.contourArea(cnt),
        "crop": [int(left), int(top), crop.shape[1], crop.shape[0]],
        "avg_table_color": ql.get_avg_table_color(frame, cnt),
    }


def preview_measures(frame):
    """The utilities on the preview, for the stone the preview processing finds."""
    preview, _, cnt = ql.get_preview_img(frame)
    if cnt is None:
        return None
    return {
        "contour": cnt.reshape(-1, 2).tolist(),
        "barycenter": list(ql.get_barycenter(cnt)),
        "orientation": ql.get_orientation_pca(cnt),
        "touches_border": ql.cnt_touches_border(cnt, preview.shape, margin=10),
    }


def flags_record(flags):
    return {name: getattr(flags, name)
            for name in ("centered", "diam_in_bounds", "diam_has_changes", "flags_changes")}


def main():
    FIXTURES.mkdir(exist_ok=True)
    for old in FIXTURES.glob("*.png"):
        old.unlink()
    expected = {"opencv": cv2.__version__, "sequences": {}}
    for sequence, steps in SEQUENCES.items():
        cache, flags = ql.StreamCache(), ql.QLPreviewFlags()
        records = []
        for number, (name, frame, status) in enumerate(steps):
            stem = f"{sequence}_{number:02d}_{name}"
            record = {"name": name, "status": status, "frame": None}
            if frame is not None:
                record["frame"] = f"{stem}.png"
                cv2.imwrite(str(FIXTURES / record["frame"]), frame)
                record["frame_stone"] = frame_measures(frame)
                record["preview_stone"] = preview_measures(frame)
            before = cache()
            ql.ql_preview_proc(ql.RawFrame(frame, status, number), cache, flags)
            record["preview"] = None
            if cache() is not before:
                record["preview"] = f"{stem}_preview.png"
                cv2.imwrite(str(FIXTURES / record["preview"]), cache())
            record["flags"] = flags_record(flags)
            records.append(record)
        expected["sequences"][sequence] = records
    text = json.dumps(expected, indent=1)
    # One line for each list of numbers or of points.
    for numbers in (r"\[[-0-9.,e\s]*\]", r"\[(?:[-0-9.,e\s]|\[[-0-9.,e]*\])*\]"):
        text = re.sub(numbers, lambda match: re.sub(r"\s+", "", match.group()), text)
    (FIXTURES / "expected.json").write_text(text + "\n")


if __name__ == "__main__":
    main()
