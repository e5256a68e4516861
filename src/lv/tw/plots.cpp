#include "lv/tw/plots.hpp"

#include <plplot.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "lv/image_encoding.hpp"
#include "nvhw/shared_library.hpp"

namespace lv::tw {
namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
constexpr int PNG_LEVEL = 6;

// PLplot's in-memory Cairo device: the same drawing as its PNG device, but the pixels stay
// ours, so writing the file (and every failure of it) is this code's.
constexpr const char* DEVICE = "memcairo";

// Colour map 0 as the plots use it.
enum Pen : PLINT { PAPER = 0, INK = 1, OUTLINE = 2, SELECTED = 3, ALL_POINTS = 4 };
constexpr std::array<std::array<PLINT, 3>, 5> PENS{{
    {255, 255, 255},  // PAPER
    {0, 0, 0},        // INK
    {128, 128, 128},  // OUTLINE of the scan's dots, so that white ones show
    {31, 119, 180},   // SELECTED points' sharpness, blue
    {255, 127, 14},   // ALL_POINTS' sharpness, orange
}};

// Filled and open circles, drawn as text, and their sizes.
constexpr const char* DOT = "\u25CF";
constexpr const char* RING = "\u25CB";
constexpr PLFLT SCAN_DOT_SCALE = 1.1;
constexpr PLFLT FOCUS_DOT_SCALE = 0.45;

// Steps of the scan's colour scale.
constexpr int COLOUR_STEPS = 256;

std::mutex& plplot_lock() {
    static std::mutex lock;
    return lock;
}

// PLplot's C functions, from the library opened at the first plot: linked in, it and the font,
// triangulation and map libraries it needs would be loaded at every start of the service.
struct Plplot {
    // Throws PlotError when PLplot cannot be opened; tries again next time.
    static const Plplot& get() {
        try {
            static const Plplot plplot;
            return plplot;
        } catch (const nvhw::SharedLibraryError& failure) {
            throw PlotError(std::string("PLplot cannot be loaded: ") + failure.what());
        }
    }

    nvhw::SharedLibrary library{"libplplot.so.17", "libplplot.so"};
    NVHW_SHARED_FUNCTION(sexit, plsexit);
    NVHW_SHARED_FUNCTION(gDevs, plgDevs);
    NVHW_SHARED_FUNCTION(sError, plsError);
    NVHW_SHARED_FUNCTION(mkstrm, c_plmkstrm);
    NVHW_SHARED_FUNCTION(sstrm, c_plsstrm);
    NVHW_SHARED_FUNCTION(end1, c_plend1);
    NVHW_SHARED_FUNCTION(end, c_plend);
    NVHW_SHARED_FUNCTION(sdev, c_plsdev);
    NVHW_SHARED_FUNCTION(smem, c_plsmem);
    NVHW_SHARED_FUNCTION(init, c_plinit);
    NVHW_SHARED_FUNCTION(adv, c_pladv);
    NVHW_SHARED_FUNCTION(scol0, c_plscol0);
    NVHW_SHARED_FUNCTION(col0, c_plcol0);
    NVHW_SHARED_FUNCTION(col1, c_plcol1);
    NVHW_SHARED_FUNCTION(scmap1n, c_plscmap1n);
    NVHW_SHARED_FUNCTION(scmap1l, c_plscmap1l);
    NVHW_SHARED_FUNCTION(schr, c_plschr);
    NVHW_SHARED_FUNCTION(vpor, c_plvpor);
    NVHW_SHARED_FUNCTION(wind, c_plwind);
    NVHW_SHARED_FUNCTION(box, c_plbox);
    NVHW_SHARED_FUNCTION(lab, c_pllab);
    NVHW_SHARED_FUNCTION(string, c_plstring);
    NVHW_SHARED_FUNCTION(colorbar, c_plcolorbar);
    NVHW_SHARED_FUNCTION(legend, c_pllegend);
};

// PLplot ends the process on a fatal error unless its exit handler does not return; throwing
// from it fails the plot instead. Its own frames have no cleanup to skip.
int throw_fatal_error(const char* message) {
    throw PlotError(std::string("PLplot failed: ") + message);
}

// Once per process, with the lock held. Without its device PLplot would ask on the terminal
// for another one, so a missing driver is found out first.
void prepare_plplot(const Plplot& pl) {
    static bool ready = false;
    if (ready) return;
    pl.sexit(throw_fatal_error);
    // PLplot fills lists of the length given in `count`, and sets it to the devices listed.
    std::array<const char*, 256> menu_list{}, name_list{};
    const char** menus = menu_list.data();
    const char** names = name_list.data();
    int count = static_cast<int>(name_list.size());
    pl.gDevs(&menus, &names, &count);
    if (std::none_of(names, names + count,
                     [](const char* name) { return std::strcmp(name, DEVICE) == 0; })) {
        throw PlotError(std::string("PLplot has no device ") + DEVICE +
                        " (its Cairo driver is not installed)");
    }
    ready = true;
}

// A PLplot stream of its own, made current; ended as PLplot's C++ stream class ends its last
// one: the stream, then the library's session.
class Stream {
  public:
    explicit Stream(const Plplot& pl) : pl_(pl) { pl_.mkstrm(&id_); }
    ~Stream() {
        pl_.sstrm(id_);
        pl_.end1();
        pl_.end();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

  private:
    const Plplot& pl_;
    PLINT id_ = 0;
};

// One PLplot stream drawing on a white page of its own. Made and used with the lock held.
class Page {
  public:
    explicit Page(const Plplot& pl)
        : pl_(pl), rgb_(static_cast<std::size_t>(WIDTH) * HEIGHT * 3, 255) {
        stream_ = std::make_unique<Stream>(pl_);
        // Refusals of single calls are kept here instead of being printed.
        pl_.sError(&error_code_, error_message_.data());
        pl_.sdev(DEVICE);
        pl_.smem(WIDTH, HEIGHT, rgb_.data());
        pl_.init();
        pl_.adv(0);
        for (PLINT pen = 0; pen < static_cast<PLINT>(PENS.size()); ++pen)
            pl_.scol0(pen, PENS[pen][0], PENS[pen][1], PENS[pen][2]);
        pl_.col0(INK);
    }

    // Ends the stream and returns its page as a BGR image; throws PlotError when PLplot
    // refused a call on the way.
    cv::Mat finish() {
        stream_.reset();
        if (error_code_ != 0) {
            std::string reason(error_message_.data());
            reason.erase(0, reason.find_first_not_of(" \n*"));
            reason.erase(reason.find_last_not_of(" \n") + 1);
            throw PlotError("PLplot refused to draw: " + reason);
        }
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(HEIGHT, WIDTH, CV_8UC3, rgb_.data()), bgr, cv::COLOR_RGB2BGR);
        return bgr;
    }

  private:
    const Plplot& pl_;
    std::vector<unsigned char> rgb_;  // outlives the stream, which draws on it to its end
    PLINT error_code_ = 0;
    std::array<char, 1024> error_message_{};
    std::unique_ptr<Stream> stream_;
};

struct Range {
    double low;
    double high;
};

// From the lowest to the highest value, widened by `margin` of that span on both sides; a
// single value gets a span of 1 around it, no value 0 to 1.
Range range_of(const std::vector<double>& values, double margin) {
    if (values.empty()) return {0, 1};
    const auto [low, high] = std::ranges::minmax(values);
    if (low == high) return {low - 0.5, high + 0.5};
    const double pad = (high - low) * margin;
    return {low - pad, high + pad};
}

constexpr double AXIS_MARGIN = 0.05;

// The plot's frame with its ticks, labels and title, in the viewport given in fractions of
// the page.
void draw_frame(const Plplot& pl, std::array<PLFLT, 4> viewport, Range x, Range y,
                const char* x_label, const char* y_label, const std::string& title) {
    pl.vpor(viewport[0], viewport[1], viewport[2], viewport[3]);
    pl.wind(x.low, x.high, y.low, y.high);
    pl.col0(INK);
    pl.box("bcnst", 0, 0, "bcnstv", 0, 0);
    pl.lab(x_label, y_label, title.c_str());
}

void draw_symbol(const Plplot& pl, double x, double y, const char* symbol) {
    pl.string(1, &x, &y, symbol);
}

// Writes `bytes` to `file` through a file of its own beside it (named after the process and a
// count), renamed over `file` once complete, so that a reader never sees half a plot and a
// failed write leaves `file` alone.
void write_file(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    static std::atomic<unsigned> count{0};
    std::filesystem::path part = file;
    part += "." + std::to_string(getpid()) + "-" + std::to_string(count++) + ".part";
    const auto failure = [&](const std::string& reason) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return PlotError("Could not write the plot " + file.string() + ": " + reason);
    };
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr) throw failure(std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const int write_error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) throw failure(std::strerror(written ? errno : write_error));
    std::error_code renamed;
    std::filesystem::rename(part, file, renamed);
    if (renamed) throw failure(renamed.message());
}

// Draws on a page of its own with the lock held, then encodes and writes it without.
template <class Draw>
void plot_to(const std::filesystem::path& file, Draw draw) {
    cv::Mat image;
    {
        std::scoped_lock lock(plplot_lock());
        const Plplot& pl = Plplot::get();
        prepare_plplot(pl);
        Page page(pl);
        draw(pl);
        image = page.finish();
    }
    write_file(file, encode_png(image, PNG_LEVEL));
}

}  // namespace

void plot_matrix_scan(const std::filesystem::path& file, std::span<const ScanPoint> points,
                      std::string_view debug_step) {
    std::vector<ScanPoint> shown;
    std::vector<double> xs, ys, colours;
    for (const auto& point : points) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.colour))
            continue;
        shown.push_back(point);
        xs.push_back(point.x);
        ys.push_back(point.y);
        colours.push_back(point.colour);
    }
    const Range colour = range_of(colours, 0);
    const std::string title = "Matrix scan: " + std::string(debug_step);

    plot_to(file, [&](const Plplot& pl) {
        // Colour map 1 from white to red.
        const std::array<PLFLT, 2> at{0, 1}, red{1, 1}, green{1, 0}, blue{1, 0};
        pl.scmap1n(COLOUR_STEPS);
        pl.scmap1l(true, 2, at.data(), red.data(), green.data(), blue.data(), nullptr);

        draw_frame(pl, {0.1, 0.78, 0.1, 0.9}, range_of(xs, AXIS_MARGIN), range_of(ys, AXIS_MARGIN),
                   "X (degrees)", "Y (degrees)", title);
        pl.schr(0, SCAN_DOT_SCALE);
        for (const auto& point : shown) {
            pl.col1((point.colour - colour.low) / (colour.high - colour.low));
            draw_symbol(pl, point.x, point.y, DOT);
            pl.col0(OUTLINE);
            draw_symbol(pl, point.x, point.y, RING);
        }
        pl.schr(0, 1);

        PLFLT bar_width = 0, bar_height = 0;
        PLINT label_options[] = {PL_COLORBAR_LABEL_RIGHT};
        const char* labels[] = {"Table integrated color"};
        const char* axis_options[] = {"bcvtm"};
        PLFLT ticks[] = {0};
        PLINT sub_ticks[] = {0};
        // An image of the scale's steps: PLplot's Cairo driver leaks every gradient it draws.
        std::array<PLFLT, COLOUR_STEPS> steps;
        for (int i = 0; i < COLOUR_STEPS; ++i)
            steps[i] = colour.low + (colour.high - colour.low) * i / (COLOUR_STEPS - 1);
        PLINT value_counts[] = {COLOUR_STEPS};
        const PLFLT* values[] = {steps.data()};
        pl.col0(INK);
        pl.colorbar(&bar_width, &bar_height, PL_COLORBAR_IMAGE,
                    PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.03, 0, 0.04,
                    1, PAPER, INK, 1, 0, 1, 0, 0, 1, label_options, labels, 1, axis_options, ticks,
                    sub_ticks, value_counts, values);
    });
}

void plot_autofocus(const std::filesystem::path& file, std::span<const double> selected,
                    std::span<const double> all_points) {
    struct Series {
        std::vector<double> positions, values;
        Pen pen;
        const char* name;
    };
    std::array<Series, 2> series{
        {{{}, {}, SELECTED, "Selected points"}, {{}, {}, ALL_POINTS, "All points"}}};
    std::vector<double> positions, values;
    for (auto [input, out] : {std::pair{selected, &series[0]}, std::pair{all_points, &series[1]}}) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (!std::isfinite(input[i])) continue;
            out->positions.push_back(static_cast<double>(i));
            out->values.push_back(input[i]);
            positions.push_back(static_cast<double>(i));
            values.push_back(input[i]);
        }
    }

    plot_to(file, [&](const Plplot& pl) {
        draw_frame(pl, {0.1, 0.95, 0.1, 0.9}, range_of(positions, AXIS_MARGIN),
                   range_of(values, AXIS_MARGIN), "Position", "Sharpness", "");
        pl.schr(0, FOCUS_DOT_SCALE);
        for (const auto& one : series) {
            pl.col0(one.pen);
            for (std::size_t i = 0; i < one.values.size(); ++i)
                draw_symbol(pl, one.positions[i], one.values[i], DOT);
        }
        pl.schr(0, 1);

        PLFLT legend_width = 0, legend_height = 0;
        const PLINT options[] = {PL_LEGEND_SYMBOL, PL_LEGEND_SYMBOL};
        const PLINT text_pens[] = {INK, INK};
        const char* texts[] = {series[0].name, series[1].name};
        const PLINT symbol_pens[] = {series[0].pen, series[1].pen};
        const PLFLT symbol_scales[] = {FOCUS_DOT_SCALE, FOCUS_DOT_SCALE};
        const PLINT symbol_counts[] = {1, 1};
        const char* symbols[] = {DOT, DOT};
        pl.legend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
                  PL_POSITION_TOP | PL_POSITION_RIGHT | PL_POSITION_INSIDE, 0.02, 0.02, 0.05, PAPER,
                  INK, 1, 0, 0, 2, options, 1, 1, 2, 0, text_pens, texts, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, symbol_pens, symbol_scales, symbol_counts,
                  symbols);
    });
}

}  // namespace lv::tw
