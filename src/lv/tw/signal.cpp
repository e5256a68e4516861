#include "lv/tw/signal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace lv::tw {
namespace {

// NumPy's order of doubles: NaN after every number.
bool less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// NumPy's argsort heapsort, the introsort's fallback; its heap positions count from 1.
void heapsort(std::span<const double> values, std::span<std::size_t> order) {
    auto at = [&](std::size_t position) -> std::size_t& { return order[position - 1]; };
    auto sift_down = [&](std::size_t i, std::size_t n, std::size_t index) {
        for (std::size_t j = 2 * i; j <= n; j *= 2) {
            if (j < n && less(values[at(j)], values[at(j + 1)])) ++j;
            if (!less(values[index], values[at(j)])) break;
            at(i) = at(j);
            i = j;
        }
        at(i) = index;
    };
    std::size_t n = order.size();
    for (std::size_t l = n / 2; l > 0; --l) sift_down(l, n, at(l));
    while (n > 1) {
        const std::size_t index = at(n);
        at(n) = at(1);
        --n;
        sift_down(1, n, index);
    }
}

// Ranges of at most this many elements beyond the first are insertion-sorted.
constexpr std::ptrdiff_t SMALL_QUICKSORT = 15;

// Reflects an index beyond either end back into a sequence of `size` samples (period 2 size).
std::size_t mirrored(std::ptrdiff_t index, std::ptrdiff_t size) {
    const std::ptrdiff_t period = 2 * size;
    std::ptrdiff_t folded = index % period;
    if (folded < 0) folded += period;
    return static_cast<std::size_t>(folded < size ? folded : period - 1 - folded);
}

std::vector<std::size_t> local_maxima(std::span<const double> x) {
    std::vector<std::size_t> midpoints;
    if (x.size() < 3) return midpoints;
    const std::size_t last = x.size() - 1;  // neither end can be a maximum
    for (std::size_t i = 1; i < last; ++i) {
        if (!(x[i - 1] < x[i])) continue;
        std::size_t ahead = i + 1;  // the next sample that differs from x[i]
        while (ahead < last && x[ahead] == x[i]) ++ahead;
        if (x[ahead] < x[i]) {
            midpoints.push_back((i + ahead - 1) / 2);
            i = ahead;
        }
    }
    return midpoints;
}

// Keeps the highest peaks first and drops every peak closer than `distance` to a kept one.
std::vector<std::size_t> select_by_distance(std::span<const double> x,
                                            const std::vector<std::size_t>& peaks,
                                            double distance) {
    const auto reach = static_cast<std::size_t>(std::ceil(distance));
    std::vector<double> heights;
    heights.reserve(peaks.size());
    for (const std::size_t peak : peaks) heights.push_back(x[peak]);
    std::vector<bool> keep(peaks.size(), true);
    const std::vector<std::size_t> by_height = argsort(heights);
    for (auto it = by_height.rbegin(); it != by_height.rend(); ++it) {
        const std::size_t j = *it;
        if (!keep[j]) continue;
        for (std::size_t k = j; k > 0 && peaks[j] - peaks[k - 1] < reach; --k) keep[k - 1] = false;
        for (std::size_t k = j + 1; k < peaks.size() && peaks[k] - peaks[j] < reach; ++k)
            keep[k] = false;
    }
    std::vector<std::size_t> kept;
    for (std::size_t j = 0; j < peaks.size(); ++j)
        if (keep[j]) kept.push_back(peaks[j]);
    return kept;
}

PeakWidth width_of(std::span<const double> x, std::size_t peak, const PeakProminence& base,
                   double rel_height) {
    PeakWidth width{};
    width.height = x[peak] - base.prominence * rel_height;
    std::size_t i = peak;
    while (base.left_base < i && width.height < x[i]) --i;
    width.left_ip = static_cast<double>(i);
    if (x[i] < width.height) width.left_ip += (width.height - x[i]) / (x[i + 1] - x[i]);
    i = peak;
    while (i < base.right_base && width.height < x[i]) ++i;
    width.right_ip = static_cast<double>(i);
    if (x[i] < width.height) width.right_ip -= (width.height - x[i]) / (x[i - 1] - x[i]);
    width.width = width.right_ip - width.left_ip;
    return width;
}

}  // namespace

std::vector<std::size_t> argsort(std::span<const double> values) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (order.size() < 2) return order;
    auto key = [&](std::ptrdiff_t i) { return values[order[i]]; };
    auto swap = [&](std::ptrdiff_t i, std::ptrdiff_t j) { std::swap(order[i], order[j]); };

    struct Range {
        std::ptrdiff_t first, last;
        int depth;
    };
    std::vector<Range> pending;
    std::ptrdiff_t first = 0;
    auto last = static_cast<std::ptrdiff_t>(order.size()) - 1;
    int depth = 2 * static_cast<int>(std::bit_width(order.size()) - 1);
    for (;;) {
        if (depth < 0) {
            heapsort(values, std::span(order).subspan(first, last - first + 1));
        } else {
            while (last - first > SMALL_QUICKSORT) {
                // Median of three as the pivot, kept just before the last element.
                const std::ptrdiff_t middle = first + ((last - first) >> 1);
                if (less(key(middle), key(first))) swap(middle, first);
                if (less(key(last), key(middle))) swap(last, middle);
                if (less(key(middle), key(first))) swap(middle, first);
                const double pivot = key(middle);
                std::ptrdiff_t i = first;
                std::ptrdiff_t j = last - 1;
                swap(middle, j);
                for (;;) {
                    do ++i;
                    while (less(key(i), pivot));
                    do --j;
                    while (less(pivot, key(j)));
                    if (i >= j) break;
                    swap(i, j);
                }
                swap(i, last - 1);
                // The larger part waits; the smaller one is sorted first.
                --depth;
                if (i - first < last - i) {
                    pending.push_back({i + 1, last, depth});
                    last = i - 1;
                } else {
                    pending.push_back({first, i - 1, depth});
                    first = i + 1;
                }
            }
            for (std::ptrdiff_t i = first + 1; i <= last; ++i) {
                const std::size_t index = order[i];
                std::ptrdiff_t j = i;
                for (; j > first && less(values[index], key(j - 1)); --j) order[j] = order[j - 1];
                order[j] = index;
            }
        }
        if (pending.empty()) break;
        const Range next = pending.back();
        pending.pop_back();
        first = next.first;
        last = next.last;
        depth = next.depth;
    }
    return order;
}

std::vector<double> gaussian_filter1d(std::span<const double> input, double sigma,
                                      double truncate) {
    if (!(sigma > 0)) throw std::invalid_argument("sigma must be positive");
    if (!(truncate >= 0)) throw std::invalid_argument("truncate must not be negative");
    const auto radius = static_cast<std::ptrdiff_t>(truncate * sigma + 0.5);

    // weights[k] is the weight of the samples k before and k after, normalised over all.
    std::vector<double> weights(radius + 1);
    const double scale = -0.5 / (sigma * sigma);
    double sum = 0;
    for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
        const double weight = std::exp(scale * static_cast<double>(k * k));
        if (k >= 0) weights[k] = weight;
        sum += weight;
    }
    for (double& weight : weights) weight /= sum;

    const auto size = static_cast<std::ptrdiff_t>(input.size());
    auto sample = [&](std::ptrdiff_t index) { return input[mirrored(index, size)]; };
    std::vector<double> output(input.size());
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        // Outermost pairs first, as SciPy sums a symmetric kernel.
        double value = input[i] * weights[0];
        for (std::ptrdiff_t k = radius; k > 0; --k)
            value += (sample(i - k) + sample(i + k)) * weights[k];
        output[i] = value;
    }
    return output;
}

std::vector<std::size_t> find_peaks(std::span<const double> x, const PeakConditions& conditions) {
    if (conditions.distance && !(*conditions.distance >= 1))
        throw std::invalid_argument("distance must be greater or equal to 1");
    std::vector<std::size_t> peaks = local_maxima(x);
    if (conditions.distance) peaks = select_by_distance(x, peaks, *conditions.distance);
    if (conditions.width) {
        const std::vector<PeakWidth> widths = peak_widths(x, peaks, conditions.rel_height);
        std::vector<std::size_t> wide;
        for (std::size_t j = 0; j < peaks.size(); ++j)
            if (*conditions.width <= widths[j].width) wide.push_back(peaks[j]);
        peaks = std::move(wide);
    }
    return peaks;
}

std::vector<PeakProminence> peak_prominences(std::span<const double> x,
                                             std::span<const std::size_t> peaks) {
    std::vector<PeakProminence> prominences;
    prominences.reserve(peaks.size());
    for (const std::size_t peak : peaks) {
        if (peak >= x.size()) throw std::invalid_argument("peak is not a valid index for x");
        const double top = x[peak];
        PeakProminence found{0, peak, peak};
        // The lowest point on each side before the signal rises above the top.
        double left_min = top;
        for (std::size_t i = peak + 1; i-- > 0 && x[i] <= top;) {
            if (x[i] < left_min) {
                left_min = x[i];
                found.left_base = i;
            }
        }
        double right_min = top;
        for (std::size_t i = peak; i < x.size() && x[i] <= top; ++i) {
            if (x[i] < right_min) {
                right_min = x[i];
                found.right_base = i;
            }
        }
        found.prominence = top - std::max(left_min, right_min);
        prominences.push_back(found);
    }
    return prominences;
}

std::vector<PeakWidth> peak_widths(std::span<const double> x, std::span<const std::size_t> peaks,
                                   double rel_height) {
    if (!(rel_height >= 0)) throw std::invalid_argument("rel_height must be greater or equal to 0");
    const std::vector<PeakProminence> prominences = peak_prominences(x, peaks);
    std::vector<PeakWidth> widths;
    widths.reserve(peaks.size());
    for (std::size_t j = 0; j < peaks.size(); ++j)
        widths.push_back(width_of(x, peaks[j], prominences[j], rel_height));
    return widths;
}

RadiusMinima smoothed_radius_minima(std::span<const double> radii) {
    constexpr double SIGMA = 5;
    RadiusMinima found{gaussian_filter1d(radii, SIGMA), {}};
    std::vector<double> depth;
    depth.reserve(found.smoothed.size());
    for (const double radius : found.smoothed) depth.push_back(-radius);
    const auto count = static_cast<double>(radii.size());
    found.minima = find_peaks(depth, {.distance = count / 16, .width = count / 64});
    return found;
}

}  // namespace lv::tw
