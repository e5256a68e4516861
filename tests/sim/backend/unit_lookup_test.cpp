/*
 * Posts lists of camera and serial-device numbers to a simulated backend and checks which unit
 * entries come back. The fixture loads a three-entry table before each test, and requests go
 * through post, or through send when the body has to be malformed. Replies are parsed as JSON and
 * compared with that table. One test swaps the table in mid-test, and the last one builds tables
 * directly, without a backend.
 */
#include <gtest/gtest.h>

#include <vector>

#include "standin_fixture.hpp"

namespace sim::backend::testing {
namespace {

// The extra keys exposure and note let a test see whether entries come back untrimmed. The third
// entry has no cameras_sn at all, so a lookup must cope with a missing list.
const ordered_json units = ordered_json::parse(R"([
    {"serial_number": "K47310-0001",
     "hardware": {"cameras_sn": ["CAM-Q"], "serials_sn": [], "exposure": 10000, "note": "kept"}},
    {"serial_number": "K58640-0001",
     "hardware": {"cameras_sn": ["CAM-T"], "serials_sn": ["ARD-1"], "exposure": 20000}},
    {"serial_number": "KTRv1-0001", "hardware": {"serials_sn": ["TAG-1A"]}}
])");

StandinOptions with_units() {
    StandinOptions options;
    options.units = UnitTable(units);
    return options;
}

class UnitLookup : public StandinTest {
  protected:
    UnitLookup() : StandinTest(with_units()) {}

    // Keeps the order of the reply, so comparisons also check the order of the units. A body that
    // is not JSON throws and fails the test.
    std::vector<std::string> serial_numbers(const Reply& reply) {
        std::vector<std::string> found;
        for (const auto& entry : ordered_json::parse(reply.body))
            found.push_back(entry["serial_number"]);
        return found;
    }
};

struct LookupCase {
    std::vector<std::string> cameras;
    std::vector<std::string> serial_devices;
    std::vector<std::string> expected;
};

TEST_F(UnitLookup, AnswersTheUnitsThatTheDevicesBelongTo) {
    // In the sixth case CAM-T and ARD-1 lead to the same unit, which must appear once, and TAG-1A
    // is asked first but its unit still comes last, as in the table.
    const LookupCase cases[] = {
        {{"CAM-Q"}, {}, {"K47310-0001"}},
        {{"CAM-T", "CAM-Q"}, {}, {"K47310-0001", "K58640-0001"}},  // table order
        {{}, {"TAG-1A"}, {"KTRv1-0001"}},
        {{"CAM-T"}, {}, {"K58640-0001"}},  // its controller missing: the caller must notice
        {{}, {"ARD-1"}, {"K58640-0001"}},
        {{"CAM-T"}, {"TAG-1A", "ARD-1"}, {"K58640-0001", "KTRv1-0001"}},
        {{"CAM-X"}, {"CAM-Q"}, {}},  // a camera's number among the serial devices is no camera
        {{}, {}, {}},
    };
    for (const auto& lookup : cases) {
        const auto reply =
            post("lvi/get_units_config",
                 {{"cameras", lookup.cameras}, {"serial_devices", lookup.serial_devices}});
        // Stops here on an error reply, whose body need not be the list that serial_numbers walks
        // through.
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.content_type, "application/json");
        EXPECT_EQ(serial_numbers(reply), lookup.expected) << reply.body;
    }
}

TEST_F(UnitLookup, EntriesComeBackWhole) {
    const auto reply =
        post("lvi/get_units_config", {{"cameras", {"CAM-Q"}}, {"serial_devices", {"TAG-1A"}}});
    // Braces around two objects build a JSON array. Comparing ordered_json values also compares
    // key order, so a reordered entry would fail.
    EXPECT_EQ(ordered_json::parse(reply.body), (ordered_json{units[0], units[2]}));
}

TEST_F(UnitLookup, RecordsTheBodyInItsKeyOrder) {
    post("lvi/get_units_config",
         {{"cameras", {"CAM-Q", "CAM-T"}}, {"serial_devices", ordered_json::array()}});
    const auto received = backend.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/v2/lvi/get_units_config");
    EXPECT_TRUE(received[0].authorized);
    EXPECT_EQ(received[0].body.dump(), R"({"cameras":["CAM-Q","CAM-T"],"serial_devices":[]})");
}

TEST_F(UnitLookup, RefusesABodyThatIsNoLookup) {
    // In turn: no JSON, no object, a missing list, a string where a list belongs, and a list
    // holding a number.
    const std::string bodies[] = {
        "not json",
        R"(["CAM-Q"])",
        R"({"cameras": ["CAM-Q"]})",
        R"({"cameras": "CAM-Q", "serial_devices": []})",
        R"({"cameras": [7], "serial_devices": []})",
    };
    for (const auto& body : bodies) {
        // Starts from an authorized call and swaps only the body, so the 400 comes from the body
        // and not from missing authorization.
        auto call = authorized_call(backend, "lvi/get_units_config", {});
        call.body = body;
        const auto reply = send(call);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(ordered_json::parse(reply.body).contains("detail")) << reply.body;
    }
}

TEST_F(UnitLookup, ReplacedTableAnswersFromThenOn) {
    // CAM-Q belongs to K47310-0001 in the fixture's table, so an answer of K47311-0002 can only
    // come from the new one.
    backend.set_units(UnitTable(ordered_json::parse(
        R"([{"serial_number": "K47311-0002", "hardware": {"cameras_sn": ["CAM-Q"], "serials_sn": []}}])")));
    const auto reply = post("lvi/get_units_config",
                            {{"cameras", {"CAM-Q"}}, {"serial_devices", ordered_json::array()}});
    EXPECT_EQ(serial_numbers(reply), std::vector<std::string>{"K47311-0002"});
}

TEST(UnitTable, RefusesWhatIsNoListOfEntries) {
    EXPECT_THROW(UnitTable(ordered_json::object()), BadUnitTable);
    // The number 3 among the entries must refuse the whole table rather than be skipped.
    EXPECT_THROW(UnitTable(ordered_json::parse(R"([{"serial_number": "K47310-0001"}, 3])")),
                 BadUnitTable);
    // An unreadable file raises the same exception type as bad content, so one handler covers
    // both.
    EXPECT_THROW(UnitTable::from_file("/nonexistent/units.json"), BadUnitTable);
}

}  // namespace
}  // namespace sim::backend::testing
