#include "tagwire/core/crc.hpp"

#include <gtest/gtest.h>

namespace tagwire {
namespace {

struct Checksum {
    std::string text;
    std::string crc;
};

class CrcTest : public ::testing::TestWithParam<Checksum> {};

TEST_P(CrcTest, MatchesAtOnceAndInPieces) {
    const auto& [text, crc] = GetParam();
    EXPECT_EQ(CRC::compute_crc(text), crc);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        CRC pieces;
        pieces.bufferize(text.substr(0, cut));
        pieces.bufferize(text.substr(cut));
        EXPECT_EQ(pieces.get_crc(), crc) << "cut at " << cut;
        EXPECT_EQ(pieces.get_crc(), crc) << "reading twice changed it";
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CrcTest,
                         ::testing::Values(Checksum{"123456789", "4ED6"}, Checksum{"", "0000"},
                                           Checksum{"abc", "B5AE"},
                                           Checksum{"TUNNEL|52430F", "284C"},
                                           Checksum{"TUNNEL|42441000000000", "8EFE"}));

TEST(Crc, UncomplementedFreshRegisterIsAllOnes) { EXPECT_EQ(CRC().get_crc(false), "FFFF"); }

}  // namespace
}  // namespace tagwire
