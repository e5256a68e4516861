"""The Quellmark preview steps written plainly in Python with OpenCV and NumPy.

An independent rendition of what the service does with every streamed frame, kept to
cross-check the C++ code: make_fixtures.py runs it to write the expected results the C++
tests compare with, and the preview benchmark times it.
"""

import math

import cv2
import numpy as np

FRAME_INCOMPLETE = -1


def get_largest_cnt(image, thr=90):
    _, blobs = cv2.threshold(image, thr, 255, cv2.THRESH_TOZERO)
    kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (9, 9))
    blobs = cv2.morphologyEx(blobs, cv2.MORPH_OPEN, kernel)
    blobs = cv2.morphologyEx(blobs, cv2.MORPH_CLOSE, kernel)
    contours, _ = cv2.findContours(blobs, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    if not contours:
        return None
    return max(contours, key=cv2.contourArea)


def crop_to_largest_cnt(image, thr=90, fundge=2.2, cnt=None):
    if cnt is None:
        cnt = get_largest_cnt(image, thr)
    if cnt is None:
        return image
    x, y, w, h = cv2.boundingRect(cnt)
    center_x, center_y = x + w / 2, y + h / 2
    left = max(0, int(center_x - fundge * w / 2))
    top = max(0, int(center_y - fundge * h / 2))
    width = min(image.shape[1] - left, int(fundge * w))
    height = min(image.shape[0] - top, int(fundge * h))
    return image[top:top + height, left:left + width]


def get_barycenter(cnt):
    moments = cv2.moments(cnt)
    return moments["m10"] / moments["m00"], moments["m01"] / moments["m00"]


def get_avg_table_color(image, cnt, radius=50):
    if cnt is None:
        return 0
    cx, cy = get_barycenter(cnt)
    disc = np.zeros_like(image)
    cv2.circle(disc, (int(cx), int(cy)), radius, 1, -1)
    return float(np.sum(image[disc == 1], dtype=np.float64)) / (np.pi * radius ** 2)


def cnt_to_polar_coor(cnt):
    cx, cy = get_barycenter(cnt)
    offsets = cnt.reshape(-1, 2).astype(np.float64) - (cx, cy)
    return np.hypot(offsets[:, 0], offsets[:, 1]), np.arctan2(offsets[:, 1], offsets[:, 0])


def polar_to_cnt(radii, angles, center):
    xs = center[0] + np.real(radii) * np.cos(angles)
    ys = center[1] + np.real(radii) * np.sin(angles)
    return np.stack([xs, ys], axis=1).astype(int)


def get_orientation_pca(cnt):
    points = cnt.reshape(-1, 2).astype(np.float64)
    points -= points.mean(axis=0)
    eigenvalues, eigenvectors = np.linalg.eigh(np.cov(points.T))
    axis = eigenvectors[:, np.argmax(eigenvalues)]
    angle = math.atan2(axis[1], axis[0])
    if angle > np.pi / 2:
        angle -= np.pi
    if angle < -np.pi / 2:
        angle += np.pi
    return angle


def cnt_touches_border(cnt, shape, margin=0):
    h, w = shape[:2]
    points = cnt.reshape(-1, 2)
    return bool(points[:, 0].min() <= margin or points[:, 1].min() <= margin
                or points[:, 0].max() >= w - 1 - margin or points[:, 1].max() >= h - 1 - margin)


def get_preview_img(image, scale=0.25, crosshair_rel_size=0.15):
    rows, cols = image.shape[:2]
    preview = cv2.resize(image, (int(cols * scale), int(rows * scale)), interpolation=cv2.INTER_AREA)
    cnt = get_largest_cnt(preview, 90)
    if cnt is None:
        return preview, False, None
    cnt = cnt.reshape(-1, 2)
    h, w = preview.shape[:2]
    radius = int(min(w, h) * crosshair_rel_size)
    cx, cy = w // 2, h // 2
    d_x, d_y = get_barycenter(cnt)
    centered = bool(np.sqrt((d_x - cx) ** 2 + (d_y - cy) ** 2) < radius)
    preview = cv2.cvtColor(preview, cv2.COLOR_GRAY2BGR)
    color = (30, 200, 50) if centered else (0, 0, 255)
    cross = radius // 4
    cv2.drawMarker(preview, (cx, cy), color, cv2.MARKER_CROSS, cross, 1)
    cv2.circle(preview, (cx, cy), radius, color, 1)
    if not centered:
        start = np.array([int(d_x), int(d_y)])
        cv2.circle(preview, (int(start[0]), int(start[1])), 3, (0, 0, 255), -1)
        target = np.array([cx, cy])
        unit = (target - start) / np.linalg.norm(target - start)
        end = (target - 0.7 * cross * unit).astype(int)
        tip = 10 / np.linalg.norm(end - start)
        cv2.arrowedLine(preview, (int(start[0]), int(start[1])), (int(end[0]), int(end[1])),
                        (0, 0, 255), 1, cv2.LINE_AA, 0, tip)
    return preview, centered, cnt


class RawFrame:
    """What the camera SDK hands the stream callback."""

    def __init__(self, pixels, status=0, frame_id=0):
        self.pixels, self.status, self.frame_id = pixels, status, frame_id

    def get_status(self):
        return self.status

    def get_numpy_array(self):
        return self.pixels


class StreamCache:
    def __init__(self):
        self.image = None

    def __call__(self):
        return self.image

    def set(self, image):
        self.image = image


def _flag(name):
    """A flag whose assignment with a different value also sets flags_changes."""
    field = "_" + name

    def get(self):
        return getattr(self, field)

    def set_(self, value):
        if getattr(self, field) != value:
            self._flags_changes = True
        setattr(self, field, value)

    return property(get, set_)


class QLPreviewFlags:
    centered = _flag("centered")
    diam_in_bounds = _flag("diam_in_bounds")
    diam_has_changes = _flag("diam_has_changes")

    def __init__(self):
        self.translation_threshold = 100.0
        self.rotation_threshold = 0.4
        self.prev_cnt_center = None
        self.prev_cnt_angle = None
        self._centered = False
        self._diam_in_bounds = False
        self._diam_has_changes = True
        self._flags_changes = True

    @property
    def flags_changes(self):
        return self._flags_changes

    def reset_changes(self):
        self._flags_changes = False

    def update_diamond_position(self, cnt):
        if cnt is None:
            return
        cx, cy = get_barycenter(cnt)
        angle = get_orientation_pca(cnt)
        if self.prev_cnt_center is not None:
            moved = math.dist(self.prev_cnt_center, (cx, cy)) > self.translation_threshold
            turned = abs(angle - self.prev_cnt_angle) > self.rotation_threshold
            self.diam_has_changes = moved or turned
        else:
            self.diam_has_changes = True
        self.prev_cnt_center = (cx, cy)
        self.prev_cnt_angle = angle


def ql_preview_proc(raw_frame, cache, flags):
    if raw_frame.get_status() == FRAME_INCOMPLETE:
        return
    frame = raw_frame.get_numpy_array()
    if frame is None:
        return
    preview, centered, cnt = get_preview_img(frame, scale=0.25, crosshair_rel_size=0.15)
    cache.set(preview)
    flags.reset_changes()
    flags.centered = centered
    if cnt is not None:
        flags.diam_in_bounds = not cnt_touches_border(cnt, preview.shape, margin=10)
        flags.update_diamond_position(cnt)
