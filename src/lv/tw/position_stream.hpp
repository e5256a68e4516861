#pragma once
// The position samples the controller streams while motors move, one line each:
// "motor:index:position:moving".

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::tw {

// Motor numbers of the stream.
inline constexpr int CAMERA_MOTOR = 1;     // z, millimetres
inline constexpr int GIMBAL_X_MOTOR = 11;  // x, degrees
inline constexpr int GIMBAL_Y_MOTOR = 12;  // y, degrees

struct PositionSample {
    int index;        // counts the pass's trigger pulses from 0
    double position;  // degrees or millimetres
    int moving;       // 0 on the sample that ends the motion

    bool operator==(const PositionSample&) const = default;
};

// Each motor's samples in arrival order.
using PositionStreams = std::map<int, std::vector<PositionSample>>;

inline constexpr int MAX_SAMPLE_INDEX = 999'999;

// A line of the stream, read strictly: motor and index whole non-negative decimal numbers
// (the index at most MAX_SAMPLE_INDEX), a finite decimal position and a whole moving flag.
struct StreamLine {
    std::optional<int> motor;  // once the line has four fields and a motor number
    PositionSample sample{};   // when `problem` is empty
    std::string_view problem;  // why the line is no sample; empty when it is one
};
StreamLine parse_stream_line(std::string_view line);

// Cuts received bytes into lines at line feeds; a line that grows past `limit` bytes
// without one ends there.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t limit = 4096) : limit_(limit) {}

    void append(std::string_view bytes) { pending_.append(bytes); }
    // The next whole line, without its line feed.
    std::optional<std::string> next_line();
    // Whatever remains of an unfinished line, which then leaves the splitter.
    std::string take_rest();
    bool has_rest() const { return !pending_.empty(); }

  private:
    std::size_t limit_;
    std::string pending_;
};

}  // namespace lv::tw
