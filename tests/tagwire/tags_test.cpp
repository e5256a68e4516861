#include "tagwire/tags/tags.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.hpp"
#include "tagwire/tags/conversion.hpp"

namespace tagwire {
namespace {

struct Record {
    std::string name;
    std::uint8_t event_type;
    std::string raw;
    std::string uid;
    std::string error_line;  // logged at ERROR while decoding, empty for none
};

class TagRecordTest : public ::testing::TestWithParam<Record> {};

TEST_P(TagRecordTest, DecodesToItsUid) {
    const Record& record = GetParam();
    testing::LogCapture log("tags.decimal");
    const auto tag = make_tag(record.event_type, record.raw);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->uid(), record.uid);
    EXPECT_EQ(log.count_starting("ERROR "), record.error_line.empty() ? 0u : 1u);
    if (!record.error_line.empty()) {
        EXPECT_EQ(log.count(record.error_line), 1u);
    }
    EXPECT_EQ(tag->uid(), record.uid) << "a second reading differs";
}

// The kept digits of the decimal record are 100009123459670129; the fillers are the nines.
INSTANTIATE_TEST_SUITE_P(
    Records, TagRecordTest,
    ::testing::Values(
        Record{"Decimal", 0x53, "010000000009010203040509060700010209", "175304202", ""},
        Record{"Blank", 0x51, "030104010500020605030500", "3141526535", ""},
        Record{"BlankOf26Characters", 0x51, "03010401050002060503050007", "3141526535", ""},
        Record{"ShortBlank", 0x51, "0301040105000206050305", "UNKNOWN_0301040105000206", ""},
        Record{"DecimalStartingWith2", 0x53, "020000000009010203040509060700010209",
               "UNKNOWN_0200000000090102", ""},
        Record{"DecimalWithAnEight", 0x53, "010000000009010203040509060800010209",
               "UNKNOWN_0100000000090102",
               "ERROR Error in decimal tag extraction: invalid octal digit '8'"},
        Record{"ShortDecimal", 0x53, "0100000000090102", "UNKNOWN_0100000000090102", ""},
        Record{"Written", 0x52, "4142434445464748494A", "WRITTEN_4142434445464748", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Tags, TextForms) {
    const DecimalTag tag("010000000009010203040509060700010209");
    EXPECT_EQ(tag.to_string(), "DECIMAL(175304202)");
    EXPECT_EQ(tag.debug_string(),
              "DecimalTag(uid='175304202', raw_data='010000000009010203040509060700010209')");
    EXPECT_EQ(BlankTag("030104010500020605030500").to_string(), "BLANK(3141526535)");
}

TEST(Tags, OtherEventTypesMakeNoTag) { EXPECT_EQ(make_tag(0x3C, "0000"), nullptr); }

TEST(Conversion, OctalToDecimal) {
    EXPECT_EQ(full_octal_to_decimal_uid("1" + std::string(14, '7')), "4398046511103");
    EXPECT_EQ(full_octal_to_decimal_uid("1000"), "0");
    EXPECT_THROW(full_octal_to_decimal_uid("1"), std::invalid_argument);
    EXPECT_THROW(full_octal_to_decimal_uid("19"), std::invalid_argument);
    EXPECT_THROW(full_octal_to_decimal_uid("1A"), std::invalid_argument);
}

TEST(Conversion, DigitsDropEverySixthAndNeedTheLength) {
    EXPECT_EQ(raw_uid_digits_to_full_octal("0102030405060708091011121314", 24), "123457890134");
    EXPECT_EQ(raw_uid_digits_to_full_octal("0102", 24), "");
}

}  // namespace
}  // namespace tagwire
