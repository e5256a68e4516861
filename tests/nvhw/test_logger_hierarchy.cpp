#include <gtest/gtest.h>

#include <sstream>

#include "logging_test_support.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {
namespace {

class LoggerHierarchy : public testing::LoggingTest {
  protected:
    std::shared_ptr<StreamHandler> attach(Logger& logger, std::ostringstream& out) {
        auto handler = std::make_shared<StreamHandler>(out);
        logger.add_handler(handler);
        return handler;
    }
};

TEST_F(LoggerHierarchy, RecordsPassUpToAncestorsRegisteredBeforeOrAfter) {
    const auto leaf = logger_named("tree.a.b.c");
    const auto top = logger_named("tree");
    const auto middle = logger_named("tree.a");
    EXPECT_EQ(leaf->parent(), middle.get());
    EXPECT_EQ(middle->parent(), top.get());

    std::ostringstream leaf_out, middle_out, top_out;
    attach(*leaf, leaf_out);
    attach(*middle, middle_out);
    attach(*top, top_out);
    top->set_level(Level::DEBUG);
    leaf->debug("step {}", 1);
    EXPECT_EQ(leaf_out.str() + middle_out.str() + top_out.str(), "step 1\nstep 1\nstep 1\n");

    middle->set_propagate(false);
    leaf->info("stops at the middle");
    EXPECT_EQ(top_out.str(), "step 1\n");
    EXPECT_EQ(middle_out.str(), "step 1\nstops at the middle\n");
}

TEST_F(LoggerHierarchy, LevelIsInheritedUntilOneIsSet) {
    const auto top = logger_named("levels");
    const auto child = logger_named("levels.child");
    EXPECT_EQ(child->effective_level(), Level::WARNING);
    top->set_level(Level::ERROR);
    EXPECT_EQ(child->effective_level(), Level::ERROR);
    child->set_level(Level::DEBUG);
    EXPECT_EQ(child->effective_level(), Level::DEBUG);
    EXPECT_TRUE(child->is_enabled_for(Level::DEBUG));
    EXPECT_FALSE(top->is_enabled_for(Level::WARNING));
}

TEST_F(LoggerHierarchy, HandlerIsAttachedOnceAndCanBeRemoved) {
    const auto logger = logger_named("handlers");
    std::ostringstream out;
    const auto handler = attach(*logger, out);
    logger->add_handler(handler);
    logger->warning("once");
    logger->remove_handler(handler);
    logger->warning("gone");
    EXPECT_EQ(out.str(), "once\n");
}

TEST_F(LoggerHierarchy, ExceptionAddsTheFailureBeingHandled) {
    const auto logger = logger_named("failures");
    std::ostringstream out;
    attach(*logger, out);
    try {
        throw std::out_of_range("no such port");
    } catch (const std::exception&) {
        logger->exception("Error: {}", "scan");
    }
    logger->exception("outside a handler");
    EXPECT_EQ(out.str(), "Error: scan\nstd::out_of_range: no such port\noutside a handler\n");
}

}  // namespace
}  // namespace nvhw
