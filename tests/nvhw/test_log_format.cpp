#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "nvhw/log_formatter.hpp"
#include "support/case_name.hpp"

namespace nvhw {
namespace {

// 2024-05-02 14:03:07,412 local time.
std::chrono::system_clock::time_point sample_time() {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 2;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
           std::chrono::microseconds(412'999);
}

LogRecord record(Level level, std::string name, std::string message) {
    LogRecord record;
    record.name = std::move(name);
    record.level = level;
    record.message = std::move(message);
    record.time = sample_time();
    return record;
}

struct LineCase {
    Level level;
    std::string name;
    std::string line;
};

void PrintTo(const LineCase& line, std::ostream* out) {
    *out << level_name(line.level) << ' ' << line.name;
}

class DefaultLineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(DefaultLineFormat, ShowsLevelAndNameAtFixedWidths) {
    const auto& [level, name, line] = GetParam();
    EXPECT_EQ(NVFixedWidthFormatter().format(record(level, name, "Ready")), line);
}

INSTANTIATE_TEST_SUITE_P(
    LevelsAndNames, DefaultLineFormat,
    ::testing::Values(
        LineCase{Level::INFO, "nvhw.lvs.app.api",
                 "2024-05-02 14:03:07,412 :: INFO    :: nvhw.lvs.app.api          :: Ready"},
        LineCase{Level::DEBUG, "nvhw",
                 "2024-05-02 14:03:07,412 :: DEBUG   :: nvhw                      :: Ready"},
        LineCase{Level::WARNING, "nvhw.K47310",
                 "2024-05-02 14:03:07,412 :: WARNING :: nvhw.K47310               :: Ready"},
        LineCase{Level::ERROR, "nvhw.serials",
                 "2024-05-02 14:03:07,412 :: ERROR   :: nvhw.serials              :: Ready"},
        LineCase{Level::CRITICAL, "nvhw.LVService",
                 "2024-05-02 14:03:07,412 :: CRITICA :: nvhw.LVService            :: Ready"},
        // 30 characters: the first 25 show.
        LineCase{Level::INFO, "nvhw.lvs.rfid.tagdeck.netutils",
                 "2024-05-02 14:03:07,412 :: INFO    :: nvhw.lvs.rfid.tagdeck.net :: Ready"},
        // Exactly 25 characters: unchanged.
        LineCase{Level::INFO, "nvhw.lvs.rfid.tagdeck.net",
                 "2024-05-02 14:03:07,412 :: INFO    :: nvhw.lvs.rfid.tagdeck.net :: Ready"}),
    [](const auto& info) {
        return support::case_name(std::string(level_name(info.param.level)) + "_" +
                                  info.param.name);
    });

TEST(LogFormat, UnitFormatPutsTheStateBeforeTheMessage) {
    const NVFixedWidthFormatter unit_format(
        "%(asctime)s :: %(levelname)s :: %(name)s :: %(fsm_state)s :: %(message)s");
    auto line = record(Level::INFO, "nvhw.K47310", "Transitioning from IDLE to PREVIEW");
    line.fields["fsm_state"] = "PREVIEW";
    EXPECT_EQ(unit_format.format(line),
              "2024-05-02 14:03:07,412 :: INFO    :: nvhw.K47310               :: PREVIEW :: "
              "Transitioning from IDLE to PREVIEW");

    // A record made without the field still gives its line.
    line.fields.clear();
    EXPECT_EQ(unit_format.format(line),
              "2024-05-02 14:03:07,412 :: INFO    :: nvhw.K47310               ::  :: "
              "Transitioning from IDLE to PREVIEW");
}

TEST(LogFormat, ExceptionDescriptionFollowsOnFurtherLines) {
    auto line = record(Level::ERROR, "nvhw.K58640", "Error: ");
    line.exception = "std::runtime_error: outer\ncaused by std::logic_error: inner";
    EXPECT_EQ(NVFixedWidthFormatter().format(line),
              "2024-05-02 14:03:07,412 :: ERROR   :: nvhw.K58640               :: Error: \n"
              "std::runtime_error: outer\ncaused by std::logic_error: inner");
}

TEST(LogFormat, PlainFormatterKeepsNamesAsTheyAre) {
    const LogFormatter driver_format(
        "%(asctime)s - %(levelname)s - %(name)s - %(message)s (100%%)");
    EXPECT_EQ(
        driver_format.format(record(Level::INFO, "tagwire.core.device", "RFID device ready.")),
        "2024-05-02 14:03:07,412 - INFO - tagwire.core.device - RFID device ready. (100%)");
}

TEST(LogFormat, RefusesFormatsItCannotRead) {
    for (const char* format : {"%(message)d", "%s", "50% done", "%(message"}) {
        EXPECT_THROW(LogFormatter{format}, std::invalid_argument) << format;
    }
}

}  // namespace
}  // namespace nvhw
