#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/tagplate_reader.hpp"
#include "tagwire/core/device.hpp"

namespace tagwire {
namespace {

struct FaultCase {
    const char* name;
    sim::TagplateFaults faults;
};

class SimulatedReader : public ::testing::TestWithParam<FaultCase> {};

// The driver and the simulated pad, each built from the protocol on its own, agree: a scan
// finds the UID of every tag laid on the pad, of each kind, however the frames arrive.
TEST_P(SimulatedReader, AScanFindsEveryTagLaidOnThePad) {
    sim::TagplateReader pad;
    pad.set_faults(GetParam().faults);
    const auto tags = {sim::tagplate::decimal_tag("175304202"),
                       sim::tagplate::blank_tag("0123456789"),
                       sim::tagplate::written_tag("0102030405060708090A0B0C0D0E0F10")};
    std::set<std::string> laid;
    for (const auto& tag : tags) {
        pad.lay(tag);
        laid.insert(tag.uid);
    }
    RfidDevice device(pad.path());
    device.connect();
    const auto found = device.scan(5.0);
    device.disconnect();
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), laid);
    EXPECT_EQ(found.size(), laid.size());
    EXPECT_EQ(pad.commands().rejected, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SimulatedReader,
    ::testing::Values(FaultCase{"whole", {}}, FaultCase{"split", {.chunk_bytes = 3}},
                      FaultCase{"garbage_between", {.garbage = true}},
                      FaultCase{"cancelled_states", {.cancelled_states = true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tagwire
