#include <gtest/gtest.h>

#include <sstream>

#include "logging_test_support.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {
namespace {

using DeferredText = testing::LoggingTest;

TEST_F(DeferredText, IsMadeOnlyForALineThatIsWritten) {
    const auto logger = logger_named("deferred");
    std::ostringstream out;
    logger->add_handler(std::make_shared<StreamHandler>(out));
    int made = 0;
    const auto payload = deferred_text([&made] {
        ++made;
        return std::string("[1,2]");
    });

    logger->debug("payload {} from {}", payload, "sid");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(out.str(), "");

    logger->set_level(Level::DEBUG);
    logger->debug("payload {} from {}", payload, "sid");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(out.str(), "payload [1,2] from sid\n");
}

}  // namespace
}  // namespace nvhw
