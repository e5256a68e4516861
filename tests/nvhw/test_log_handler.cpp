#include <gtest/gtest.h>

#include <sstream>

#include "logging_test_support.hpp"
#include "nvhw/log_handler.hpp"

namespace nvhw {
namespace {

using testing::record;
using testing::StderrCapture;

// A stream whose writes fail while `failing` is set, as a pipe without a reader does.
class FailingBuffer : public std::stringbuf {
  public:
    bool failing = false;

  protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        return failing ? 0 : std::stringbuf::xsputn(text, size);
    }
    int_type overflow(int_type c) override {
        return failing ? traits_type::eof() : std::stringbuf::overflow(c);
    }
};

TEST(StreamHandlerWrite, FailedWriteIsReportedAndLaterRecordsAreWrittenAgain) {
    FailingBuffer buffer;
    std::ostream stream(&buffer);
    StreamHandler handler(stream);
    handler.handle(record("before"));

    buffer.failing = true;
    {
        const StderrCapture captured;
        handler.handle(record("lost"));
        EXPECT_EQ(captured.lines(),
                  std::vector<std::string>{
                      "Logging error: std::system_error: Unable to write log stream: iostream "
                      "error"});
    }
    buffer.failing = false;
    handler.handle(record("after"));
    EXPECT_EQ(buffer.str(), "before\nafter\n");
}

}  // namespace
}  // namespace nvhw
