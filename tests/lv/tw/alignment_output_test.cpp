/*
 * Checks where the alignment's plots and best image are written: in a configured folder, created
 * on demand, or in the working directory when that folder cannot be made or none is given. The
 * tests work on real directories under a temporary folder and read the captured log to tell a
 * fallback from a normal choice. The last test covers the choice kept for the whole process, which
 * is settled once and then ignores later settings.
 */
#include "lv/tw/alignment_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nvhw/units/log_capture.hpp"

namespace lv::tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* FALLBACK_LINE =
    "DEBUG||Unable to create alignment output directory; falling back to cwd.";

class AlignmentOutput : public nvhw::testing::LogCaptureTest {
  protected:
    AlignmentOutput() : LogCaptureTest("lvs.lv.tw.alignment_output") {}
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("lv_tw_output_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        LogCaptureTest::TearDown();
    }
    fs::path folder;
};

TEST_F(AlignmentOutput, CreatesTheConfiguredFolderWithItsParents) {
    const fs::path configured = folder / "state" / "Lumivane" / "alignment";
    EXPECT_EQ(choose_alignment_output_directory(configured), configured);
    EXPECT_TRUE(fs::is_directory(configured));
    EXPECT_EQ(choose_alignment_output_directory(configured), configured);  // it exists now
    EXPECT_FALSE(log->contains(FALLBACK_LINE));
}

TEST_F(AlignmentOutput, FallsBackToTheWorkingDirectoryWhenTheFolderCannotBeMade) {
    // A regular file in the middle of the path makes the creation fail whatever the user's rights;
    // a write-protected folder would not stop root.
    std::ofstream(folder / "file") << "in the way";
    EXPECT_EQ(choose_alignment_output_directory(folder / "file" / "alignment"), fs::current_path());
    EXPECT_TRUE(log->contains(FALLBACK_LINE));
    EXPECT_EQ(choose_alignment_output_directory(std::nullopt), fs::current_path());
}

TEST_F(AlignmentOutput, APackagedBuildWritesBesideItsLogsInTheStateDirectory) {
    const char* before = std::getenv("XDG_STATE_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    setenv("XDG_STATE_HOME", "/home/a/.local/state", 1);
    EXPECT_EQ(packaged_alignment_output_directory(),
              fs::path("/home/a/.local/state/Lumivane/alignment"));
    if (saved) {
        setenv("XDG_STATE_HOME", saved->c_str(), 1);
    } else {
        // A variable that was unset is removed again, since setting it to an empty string would
        // leave it defined for later tests.
        unsetenv("XDG_STATE_HOME");
    }
}

// The process's own choice: this is the only test that makes it.
TEST_F(AlignmentOutput, TheProcessChoosesOnceOnFirstUse) {
    const fs::path configured = folder / "alignment";
    set_alignment_output_directory(configured);
    EXPECT_EQ(alignment_output_path("best_img.png"), configured / "best_img.png");
    EXPECT_TRUE(fs::is_directory(configured));
    // This setting comes after a path has been handed out, so it changes nothing: the next file
    // still goes to the first folder.
    set_alignment_output_directory(folder / "elsewhere");
    EXPECT_EQ(alignment_output_path("autofocus.png"), configured / "autofocus.png");
}

}  // namespace
}  // namespace lv::tw::testing
