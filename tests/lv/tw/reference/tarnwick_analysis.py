"""The Tarnwick focus and alignment measures written plainly in Python with OpenCV, NumPy and
SciPy.

An independent rendition of what the analysis workers do with every alignment frame, kept to
cross-check the C++ code: make_fixtures.py runs it to write the expected results the C++ tests
compare with, and the analysis benchmark times it. The contour utilities are the Quellmark
rendition's.
"""

import functools
import pathlib
import sys

import cv2
import numpy as np
from scipy.ndimage import gaussian_filter1d
from scipy.signal import find_peaks

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "ql" / "reference"))
import quellmark_preview as contours  # noqa: E402

STONE_THRESHOLD = 90


def get_table_color(img, cnt):
    try:
        mask = np.zeros_like(img)
        cv2.drawContours(mask, [cnt], -1, 1, -1)
        return int(np.sum(img * mask))
    except Exception:
        return -1


def get_sharpness_laplacian(img):
    return float(np.var(cv2.Laplacian(img, cv2.CV_64F)))


@functools.lru_cache(maxsize=3)
def sobel_kernel_norm(ksize=3):
    derivative, smoothing = cv2.getDerivKernels(1, 0, ksize)
    kernel = np.outer(smoothing, derivative)
    return float(2 * kernel[kernel > 0].sum())


def radius_minima_indices(radii):
    """The minima of the smoothed radius sequence, and the smoothed radii."""
    smoothed = gaussian_filter1d(radii, 5)
    n = len(radii)
    peaks, _ = find_peaks(-smoothed, distance=n / 16, width=n / 64)
    return peaks, smoothed


def radius_minima(cnt, center):
    radii, angles = contours.cnt_to_polar_coor(cnt)
    order = np.argsort(angles)
    radii, angles = radii[order], angles[order]
    peaks, smoothed = radius_minima_indices(radii)
    return contours.polar_to_cnt(smoothed[peaks], angles[peaks], center)


def mean_radial_gradient(points, center, gx, gy, norm):
    if len(points) == 0:
        return float("nan")
    offsets = points - np.array(center)
    units = offsets / np.linalg.norm(offsets, axis=1)[:, None]
    xs, ys = points[:, 0], points[:, 1]
    radial = gx[ys, xs] * units[:, 0] + gy[ys, xs] * units[:, 1]
    return float(np.mean(np.abs(radial / norm)))


def get_sharpness_gradient(img, thr=70, ksize=7):
    cnt = contours.get_largest_cnt(img, thr)
    center = contours.get_barycenter(cnt)
    gx = cv2.Sobel(img, cv2.CV_16S, 1, 0, ksize=ksize)
    gy = cv2.Sobel(img, cv2.CV_16S, 0, 1, ksize=ksize)
    norm = sobel_kernel_norm(ksize)
    return (mean_radial_gradient(radius_minima(cnt, center), center, gx, gy, norm),
            mean_radial_gradient(cnt.reshape(-1, 2), center, gx, gy, norm))


def measure_focus(frame):
    """What the focus worker queues for one frame: the gradient pair and the Laplacian."""
    try:
        cnt = contours.get_largest_cnt(frame, STONE_THRESHOLD)
        gradient = get_sharpness_gradient(contours.crop_to_largest_cnt(frame, STONE_THRESHOLD, 1.5, cnt))
        laplacian = get_sharpness_laplacian(contours.crop_to_largest_cnt(frame, STONE_THRESHOLD, 1, cnt))
        return gradient, laplacian
    except Exception:
        return (-1, -1), -1


def measure_alignment(frame):
    """What the alignment worker queues for one frame: the table colour and the stone's area."""
    try:
        cnt = contours.get_largest_cnt(frame, STONE_THRESHOLD)
        if cnt is None:
            return -1, -1
        return get_table_color(frame, cnt), float(cv2.contourArea(cnt))
    except Exception:
        return -1, -1
