#include "lv/blob_mask.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace lv {
namespace {

using Word = std::uint64_t;
constexpr int WORD_BITS = 64;
constexpr int REACH = 4;  // of the 9 x 9 ellipse
constexpr Word ALL = ~Word{0};

// The half-width of each row of OpenCV's 9 x 9 ellipse, top to bottom: row dy covers the
// columns -w..w.
std::array<int, 2 * REACH + 1> ellipse_row_reaches() {
    const cv::Mat ellipse =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * REACH + 1, 2 * REACH + 1});
    std::array<int, 2 * REACH + 1> reaches{};
    for (int row = 0; row <= 2 * REACH; ++row) {
        const int width = cv::countNonZero(ellipse.row(row));
        const int half = (width - 1) / 2;
        if (width % 2 == 0 ||
            cv::countNonZero(ellipse.row(row).colRange(REACH - half, REACH + half + 1)) != width)
            throw std::logic_error("The ellipse's rows are not centred runs");
        reaches[row] = half;
    }
    return reaches;
}

const std::array<int, 2 * REACH + 1>& row_reaches() {
    static const std::array<int, 2 * REACH + 1> reaches = ellipse_row_reaches();
    return reaches;
}

// A binary image, a bit per pixel (bit x % 64 of word x / 64), with REACH rows above and below
// and two words left and right of padding, so that every operation reads its neighbours
// freely. Its storage is kept from one use to the next.
class Bits {
  public:
    void reset(int rows, int cols) {
        rows_ = rows;
        cols_ = cols;
        words_ = (cols + WORD_BITS - 1) / WORD_BITS;
        stride_ = words_ + 2 * PADDING;
        data_.assign(static_cast<std::size_t>(rows + 2 * REACH) * stride_, 0);
    }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int words() const { return words_; }
    // Row y in [-REACH, rows + REACH), its words indexed -PADDING to words + PADDING - 1.
    Word* row(int y) { return data_.data() + start_of(y); }
    const Word* row(int y) const { return data_.data() + start_of(y); }

    // What an operation sees beyond the image: padding rows, padding words and the bits past
    // the last column all become `outside`.
    void set_outside(Word outside) {
        for (int y = -REACH; y < rows_ + REACH; ++y) {
            Word* words = row(y);
            if (y < 0 || y >= rows_) {
                std::fill(words - PADDING, words + words_ + PADDING, outside);
                continue;
            }
            std::fill(words - PADDING, words, outside);
            std::fill(words + words_, words + words_ + PADDING, outside);
            const int used = cols_ - (words_ - 1) * WORD_BITS;
            if (used < WORD_BITS) {
                const Word inside = (Word{1} << used) - 1;
                words[words_ - 1] = (words[words_ - 1] & inside) | (outside & ~inside);
            }
        }
    }

  private:
    static constexpr int PADDING = 2;
    std::ptrdiff_t start_of(int y) const {
        return static_cast<std::ptrdiff_t>(y + REACH) * stride_ + PADDING;
    }

    int rows_ = 0;
    int cols_ = 0;
    int words_ = 0;
    int stride_ = 0;
    std::vector<Word> data_;
};

// The bits of the pixels above `level`. Each whole word is gathered in a register and stored
// once: or-ing into memory sixteen bits at a time chains every store to the load after it.
void pack_above(const cv::Mat& image, int level, Bits& bits) {
    bits.reset(image.rows, image.cols);
    const cv::v_uint8x16 threshold = cv::v_setall_u8(static_cast<uchar>(level));
    const auto sixteen_above = [&](const uchar* pixels) {
        return Word{static_cast<unsigned>(cv::v_signmask(cv::v_load(pixels) > threshold))};
    };
    for (int y = 0; y < image.rows; ++y) {
        const uchar* pixels = image.ptr(y);
        Word* words = bits.row(y);
        int x = 0;
        for (; x + WORD_BITS <= image.cols; x += WORD_BITS) {
            words[x / WORD_BITS] =
                sixteen_above(pixels + x) | sixteen_above(pixels + x + 16) << 16 |
                sixteen_above(pixels + x + 32) << 32 | sixteen_above(pixels + x + 48) << 48;
        }
        for (; x + 16 <= image.cols; x += 16)
            words[x / WORD_BITS] |= sixteen_above(pixels + x) << (x % WORD_BITS);
        for (; x < image.cols; ++x)
            if (pixels[x] > level) words[x / WORD_BITS] |= Word{1} << (x % WORD_BITS);
    }
}

// The part `window` of `bits`.
void copy_window(const Bits& bits, cv::Rect window, Bits& part) {
    part.reset(window.height, window.width);
    const int first = window.x / WORD_BITS;
    const int shift = window.x % WORD_BITS;
    for (int y = 0; y < window.height; ++y) {
        const Word* source = bits.row(window.y + y) + first;
        Word* target = part.row(y);
        for (int i = 0; i < part.words(); ++i) {
            target[i] = shift == 0 ? source[i]
                                   : (source[i] >> shift) | (source[i + 1] << (WORD_BITS - shift));
        }
    }
}

std::optional<cv::Rect> bounding_box(const Bits& bits) {
    int top = -1;
    int bottom = -1;
    std::vector<Word> columns(bits.words(), 0);
    for (int y = 0; y < bits.rows(); ++y) {
        const Word* words = bits.row(y);
        Word any = 0;
        for (int i = 0; i < bits.words(); ++i) {
            columns[i] |= words[i];
            any |= words[i];
        }
        if (any) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    if (top < 0) return std::nullopt;
    const auto first = std::ranges::find_if(columns, [](Word w) { return w != 0; });
    const auto last = std::find_if(columns.rbegin(), columns.rend(), [](Word w) { return w != 0; });
    const int left =
        static_cast<int>(first - columns.begin()) * WORD_BITS + std::countr_zero(*first);
    const int right = static_cast<int>(columns.rend() - last - 1) * WORD_BITS + WORD_BITS - 1 -
                      std::countl_zero(*last);
    return cv::Rect(cv::Point(left, top), cv::Point(right + 1, bottom + 1));
}

struct Erosion {
    static constexpr Word OUTSIDE = ALL;
    static Word apply(Word a, Word b) { return a & b; }
};
struct Dilation {
    static constexpr Word OUTSIDE = 0;
    static Word apply(Word a, Word b) { return a | b; }
};

// Each pixel's neighbour at x - 1 and at x + 1, for the words of a padded row.
Word left_neighbours(const Word* row, int i) { return (row[i] << 1) | (row[i - 1] >> 63); }
Word right_neighbours(const Word* row, int i) { return (row[i] >> 1) | (row[i + 1] << 63); }

// Erodes or dilates `in` by the ellipse into `out`; runs[k - 1] is scratch for each pixel's row
// run of half-width k combined.
template <class Op>
void apply_ellipse(Bits& in, Bits& out, std::array<Bits, REACH>& runs) {
    in.set_outside(Op::OUTSIDE);
    out.reset(in.rows(), in.cols());
    const int words = in.words();
    std::array<const Bits*, REACH + 1> run_of{&in};
    for (int k = 1; k <= REACH; ++k) {
        runs[k - 1].reset(in.rows(), in.cols());
        run_of[k] = &runs[k - 1];
    }
    for (int y = -REACH; y < in.rows() + REACH; ++y) {
        const Word* source = in.row(y);
        Word* run = runs[0].row(y);
        for (int i = -1; i <= words; ++i)
            run[i] = Op::apply(source[i],
                               Op::apply(left_neighbours(source, i), right_neighbours(source, i)));
        // A run of half-width k joins the two overlapping runs of k - 1 beside the pixel.
        for (int k = 2; k <= REACH; ++k) {
            const Word* shorter = runs[k - 2].row(y);
            Word* longer = runs[k - 1].row(y);
            for (int i = -1; i <= words; ++i)
                longer[i] = Op::apply(left_neighbours(shorter, i), right_neighbours(shorter, i));
        }
    }
    const auto& row_reach = row_reaches();
    for (int y = 0; y < in.rows(); ++y) {
        std::array<const Word*, 2 * REACH + 1> rows;
        for (int dy = 0; dy <= 2 * REACH; ++dy)
            rows[dy] = run_of[row_reach[dy]]->row(y - REACH + dy);
        Word* target = out.row(y);
        for (int i = 0; i < words; ++i) {
            Word value = rows[0][i];
            for (int dy = 1; dy <= 2 * REACH; ++dy) value = Op::apply(value, rows[dy][i]);
            target[i] = value;
        }
    }
}

// The eight pixels, 0 or 255, of each byte of bits.
using EightPixels = std::array<uchar, 8>;
const std::array<EightPixels, 256>& eight_pixels() {
    static const std::array<EightPixels, 256> table = [] {
        std::array<EightPixels, 256> pixels{};
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit) pixels[byte][bit] = (byte >> bit) & 1 ? 255 : 0;
        return pixels;
    }();
    return table;
}

cv::Mat unpack(const Bits& bits, int cols) {
    cv::Mat mask(bits.rows(), cols, CV_8UC1);
    const auto& table = eight_pixels();
    for (int y = 0; y < bits.rows(); ++y) {
        const Word* words = bits.row(y);
        uchar* pixels = mask.ptr(y);
        for (int x = 0; x < cols; x += 8) {
            const auto byte =
                static_cast<std::size_t>((words[x / WORD_BITS] >> (x % WORD_BITS)) & 0xFF);
            std::memcpy(pixels + x, table[byte].data(),
                        static_cast<std::size_t>(std::min(8, cols - x)));
        }
    }
    return mask;
}

// The planes of one search, kept by each thread from one search to the next.
struct Workspace {
    Bits frame;
    Bits mask;
    Bits scratch;
    std::array<Bits, REACH> runs;
};

// THRESH_TOZERO keeps a pixel above the whole part of thr, and a 0 stays 0 whatever thr is.
int threshold_level(double thr) {
    if (!(thr >= 0)) return 0;
    return static_cast<int>(std::min(std::floor(thr), 255.0));
}

}  // namespace

std::optional<BlobMask> bright_blob_mask(const cv::Mat& image, double thr) {
    if (image.empty() || image.type() != CV_8UC1)
        throw std::invalid_argument("The image must be a non-empty 8-bit single-channel array");
    thread_local Workspace work;
    pack_above(image, threshold_level(thr), work.frame);
    const std::optional<cv::Rect> bright = bounding_box(work.frame);
    if (!bright) return std::nullopt;

    // Beyond twice the ellipse's reach (an opening, then a closing) from the bright pixels,
    // nothing is or becomes foreground.
    const cv::Point reach(2 * REACH, 2 * REACH);
    const cv::Rect window =
        cv::Rect(bright->tl() - reach, bright->br() + reach) & cv::Rect({}, image.size());
    copy_window(work.frame, window, work.mask);
    apply_ellipse<Erosion>(work.mask, work.scratch, work.runs);  // opening
    apply_ellipse<Dilation>(work.scratch, work.mask, work.runs);
    apply_ellipse<Dilation>(work.mask, work.scratch, work.runs);  // closing
    apply_ellipse<Erosion>(work.scratch, work.mask, work.runs);
    return BlobMask{unpack(work.mask, window.width), window.tl()};
}

}  // namespace lv
