#include <gtest/gtest.h>

#include <stdexcept>

#include "nvhw/describe.hpp"

namespace nvhw {
namespace {

struct PortError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(Describe, GivesTypeMessageAndNestedCauses) {
    try {
        try {
            try {
                throw 42;
            } catch (...) {
                std::throw_with_nested(std::logic_error("bad reply"));
            }
        } catch (...) {
            std::throw_with_nested(PortError("link lost"));
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(describe(error),
                  "nvhw::(anonymous namespace)::PortError: link lost\n"
                  "caused by std::logic_error: bad reply\n"
                  "caused by unknown exception");
        EXPECT_EQ(describe(std::current_exception()), describe(error));
    }
}

TEST(Describe, HandlesNoneAndForeignExceptions) {
    EXPECT_EQ(describe(std::exception_ptr()), "");
    EXPECT_EQ(describe(std::make_exception_ptr(3)), "unknown exception");
    EXPECT_EQ(describe(std::runtime_error("plain")), "std::runtime_error: plain");
}

}  // namespace
}  // namespace nvhw
