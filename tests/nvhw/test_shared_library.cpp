#include <gtest/gtest.h>

#include <cmath>

#include "nvhw/shared_library.hpp"

namespace nvhw {
namespace {

// The C library's maths, which every system has under its versioned name.
struct Maths {
    SharedLibrary library{"libnot-a-library.so.0", "libm.so.6"};
    NVHW_SHARED_FUNCTION(cosine, cos);
};

TEST(SharedLibrary, OpensTheFirstNameThatLoadsAndHandsOutItsFunctions) {
    const Maths maths;
    EXPECT_EQ(maths.library.name(), "libm.so.6");
    EXPECT_EQ(maths.cosine(0.0), 1.0);
}

TEST(SharedLibrary, SaysWhyNoneOfTheNamesLoads) {
    try {
        SharedLibrary({"libnot-a-library.so.0", "libnor-this.so.1"});
        FAIL() << "opened a library that does not exist";
    } catch (const SharedLibraryError& failure) {
        EXPECT_NE(std::string(failure.what()).find("libnor-this.so.1"), std::string::npos)
            << failure.what();
    }
    EXPECT_THROW(SharedLibrary({}), SharedLibraryError);
}

TEST(SharedLibrary, AMissingFunctionIsAnErrorNamingIt) {
    const SharedLibrary maths({"libm.so.6"});
    try {
        maths.function<void()>("no_such_function_here");
        FAIL() << "found a function that does not exist";
    } catch (const SharedLibraryError& failure) {
        EXPECT_EQ(std::string(failure.what()), "libm.so.6 has no function no_such_function_here");
    }
}

}  // namespace
}  // namespace nvhw
