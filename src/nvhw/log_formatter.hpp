#pragma once
// Turning a record into its line of text.
//
// A line format holds literal text and fields written "%(field)s"; "%%" is a percent sign.
// Fields: asctime (local time as 2024-05-02 14:03:07,412), levelname, name, message, and any
// extra field a record carries (such as fsm_state); an extra field the record lacks is empty.

#include <string>
#include <string_view>
#include <vector>

#include "nvhw/log_record.hpp"

namespace nvhw {

inline constexpr std::string_view DEFAULT_LOG_FORMAT =
    "%(asctime)s :: %(levelname)s :: %(name)s :: %(message)s";

class LogFormatter {
  public:
    // Throws std::invalid_argument for a format that is not made of text, "%(field)s" and "%%".
    explicit LogFormatter(std::string_view line_format);
    virtual ~LogFormatter() = default;

    // The line without its line feed; the exception description, if any, follows on further lines.
    std::string format(const LogRecord& record) const;
    const std::string& line_format() const { return line_format_; }

  protected:
    virtual std::string field(std::string_view name, const LogRecord& record) const;

  private:
    struct Segment {
        bool is_field;
        std::string text;  // literal text, or the field's name
    };
    std::string line_format_;
    std::vector<Segment> segments_;
};

// Shows the level name exactly 7 and the logger name exactly 25 characters wide, cut or
// filled with blanks on the right, so the columns of the log line stay aligned.
class NVFixedWidthFormatter : public LogFormatter {
  public:
    static constexpr std::size_t LEVEL_WIDTH = 7;
    static constexpr std::size_t NAME_WIDTH = 25;

    explicit NVFixedWidthFormatter(std::string_view line_format = DEFAULT_LOG_FORMAT);

  protected:
    std::string field(std::string_view name, const LogRecord& record) const override;
};

}  // namespace nvhw
