#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "logging_test_support.hpp"
#include "nvhw/overwriting_file_handler.hpp"

namespace nvhw {
namespace {

using testing::record;

std::string numbered_lines(const std::string& stem, int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += stem + std::to_string(i) + '\n';
    return text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

ino_t inode(const std::filesystem::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_ino;
}

class LogFileTrim : public testing::LoggingTest {
  protected:
    std::filesystem::path log_file() const { return folder / "lv-service.log"; }
};

TEST_F(LogFileTrim, FileUnderMaxLinesIsNeverRewritten) {
    write_file(log_file(), numbered_lines("old ", 1, 4999));
    const auto before = inode(log_file());
    OverwritingFileHandler handler(log_file(), 5000, 1);  // every record checks
    handler.handle(record("new"));

    EXPECT_EQ(inode(log_file()), before);
    EXPECT_EQ(testing::read_text(log_file()), numbered_lines("old ", 1, 4999) + "new\n");
}

TEST_F(LogFileTrim, FileAtMaxLinesKeepsItsContentAndTheRecordIsLine5001) {
    // A last line without its line feed stays so.
    const std::string original = numbered_lines("old ", 1, 4999) + "old 5000";
    write_file(log_file(), original);
    OverwritingFileHandler handler(log_file(), 5000, 1);
    handler.handle(record("new"));

    EXPECT_EQ(testing::read_text(log_file()), original + "new\n");
}

TEST_F(LogFileTrim, FileOverMaxLinesKeepsItsLastLines) {
    write_file(log_file(), numbered_lines("old ", 1, 6000));
    OverwritingFileHandler handler(log_file(), 5000, 1);
    handler.handle(record("new"));

    const auto lines = testing::read_lines(log_file());
    ASSERT_EQ(lines.size(), 5001u);
    EXPECT_EQ(lines.front(), "old 1001");
    EXPECT_EQ(lines[4999], "old 6000");
    EXPECT_EQ(lines[5000], "new");
    EXPECT_FALSE(std::filesystem::exists(folder / "lv-service.log.trim"));
}

TEST_F(LogFileTrim, EveryCheckIntervalthRecordTrimsBeforeItIsWritten) {
    write_file(log_file(), numbered_lines("old ", 1, 6000));
    OverwritingFileHandler handler(log_file(), 5000, 1000);
    for (int i = 1; i < 1000; ++i) handler.handle(record("record " + std::to_string(i)));
    EXPECT_EQ(testing::read_lines(log_file()).size(), 6999u);

    handler.handle(record("record 1000"));
    const auto lines = testing::read_lines(log_file());
    ASSERT_EQ(lines.size(), 5001u);
    EXPECT_EQ(lines.front(), "old 2000");
    EXPECT_EQ(lines[4999], "record 999");
    EXPECT_EQ(lines[5000], "record 1000");

    // The count starts again: 999 more records go in untrimmed.
    for (int i = 1; i < 1000; ++i) handler.handle(record("more"));
    EXPECT_EQ(testing::read_lines(log_file()).size(), 6000u);
}

TEST_F(LogFileTrim, AppendsToAnExistingFile) {
    write_file(log_file(), "earlier\n");
    OverwritingFileHandler handler(log_file());
    handler.handle(record("later"));
    EXPECT_EQ(testing::read_text(log_file()), "earlier\nlater\n");
}

TEST_F(LogFileTrim, RefusesAFileItCannotOpenAndZeroLimits) {
    EXPECT_THROW(OverwritingFileHandler{folder}, std::filesystem::filesystem_error);
    EXPECT_THROW(OverwritingFileHandler(log_file(), 0, 1), std::invalid_argument);
    EXPECT_THROW(OverwritingFileHandler(log_file(), 1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace nvhw
