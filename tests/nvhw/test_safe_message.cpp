#include <gtest/gtest.h>

#include <string>

#include "logging_test_support.hpp"
#include "nvhw/logging.hpp"
#include "nvhw/safe_message.hpp"

namespace nvhw {
namespace {

template <class... Args>
std::string message(std::string_view text, const Args&... args) {
    return safe_message(text, fmt::make_format_args(args...), sizeof...(Args));
}

TEST(SafeMessage, SubstitutesMatchingArguments) {
    EXPECT_EQ(message("Logging to file: {}", std::string("/tmp/lv.log")),
              "Logging to file: /tmp/lv.log");
    EXPECT_EQ(message("{1} before {0}", 1, 2), "2 before 1");
    EXPECT_EQ(message("{:>{}}|", "x", 3), "  x|");
    EXPECT_EQ(message("{{literal}} {}", 5), "{literal} 5");
}

TEST(SafeMessage, KeepsAMessageWithoutArgumentsAsItIs) {
    EXPECT_EQ(message("Publishing state: {'state': 'OFF'}"), "Publishing state: {'state': 'OFF'}");
}

TEST(SafeMessage, RepairsMismatchedFieldsAndArguments) {
    EXPECT_EQ(message("msg", 3), "msg 3");                          // surplus argument
    EXPECT_EQ(message("a {} b {}", 1), "a {} b {} 1");              // missing argument
    EXPECT_EQ(message("{0} {0}", 1, 2), "{0} {0} 1 2");             // an argument left unused
    EXPECT_EQ(message("{:d} frames", "many"), "{:d} frames many");  // wrong type
    EXPECT_EQ(message("unclosed {", 7), "unclosed { 7");
    EXPECT_EQ(message(" padded ", "  "), "padded");  // blanks at both ends go
    EXPECT_EQ(message("", 3.5), "3.5");
}

class SafeMessageThroughLogger : public testing::LoggingTest {};

TEST_F(SafeMessageThroughLogger, LogCallWritesTheRepairedMessage) {
    const testing::StderrCapture captured;
    get_logger("lvs.app.api")->info("msg", 3);
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto line = testing::parse_default_line(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    EXPECT_EQ(line->message, "msg 3");
}

}  // namespace
}  // namespace nvhw
