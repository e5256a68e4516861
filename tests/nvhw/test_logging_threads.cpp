#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <thread>

#include "logging_test_support.hpp"
#include "nvhw/logging.hpp"

namespace nvhw {
namespace {

// Many threads logging through two loggers into the console and a file that trims itself
// meanwhile: every line comes out whole, and each thread's lines in the order it wrote them.
class LoggingThreads : public testing::LoggingTest {};

TEST_F(LoggingThreads, EveryLineComesOutWhole) {
    constexpr int THREADS = 8;
    constexpr int RECORDS = 400;
    LoggingOptions options;
    options.log_to_file = true;
    options.log_file_path = folder / "lv-service.log";
    options.max_lines = 1000;
    options.check_interval = 100;
    configure_logging(options);
    const std::shared_ptr<Logger> loggers[] = {get_logger("lvs.app.api"), get_logger("K47310")};

    const testing::StderrCapture captured;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&loggers, t] {
                for (int i = 0; i < RECORDS; ++i) {
                    loggers[i % 2]->info("thread {} record {} {}", t, i, std::string(100, 'x'));
                }
            });
        }
    }

    const std::string padding(100, 'x');
    const auto check = [&](const std::vector<std::string>& lines) {
        std::map<int, int> last_record;
        for (const auto& text : lines) {
            const auto line = testing::parse_default_line(text);
            ASSERT_TRUE(line) << text;
            EXPECT_EQ(line->level, "INFO   ");
            EXPECT_TRUE(line->name.starts_with("nvhw.lvs.app.api ") ||
                        line->name.starts_with("nvhw.K47310 "))
                << text;
            int thread = -1;
            int record = -1;
            int tail = 0;
            std::sscanf(line->message.c_str(), "thread %d record %d %n", &thread, &record, &tail);
            ASSERT_EQ(line->message.substr(static_cast<std::size_t>(tail)), padding) << text;
            const auto previous = last_record.find(thread);
            if (previous != last_record.end()) {
                EXPECT_LT(previous->second, record) << text;
            }
            last_record[thread] = record;
        }
    };
    const auto console = captured.lines();
    EXPECT_EQ(console.size(), std::size_t{THREADS * RECORDS});
    check(console);
    const auto file = testing::read_lines(folder / "lv-service.log");
    EXPECT_GE(file.size(), 1000u);
    EXPECT_LE(file.size(), 1100u);
    check(file);
}

}  // namespace
}  // namespace nvhw
