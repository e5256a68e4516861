/*
 * Feeds JSON text to the workstation description parser and checks what comes out: the filled-in
 * fields, the exact wording of refusals, and the unit table built from the result. Most inputs go
 * straight to parse_description, while read_description is tried with one absent file and one
 * truncated file, since its refusals also have to carry the path. Refusals arrive as
 * BadDescription, and their text is compared in full, so rewording a message or changing a limit
 * in the parser means changing the rows here too.
 */
#include "sim/workstation/description.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim::workstation {
namespace {

using nlohmann::json;

TEST(WorkstationDescription, ReadsEveryFieldAndDefaultsTheRest) {
    // The three units leave out different things: the first sets nearly everything, the second has
    // no exposure, cameras or USB ids, and the third gives its camera nothing but a serial number.
    // The later checks on units[1] and units[2] depend on those gaps.
    const auto description = parse_description(json::parse(R"({"units": [
        {"serial_number": "K58640-0001", "exposure": 20000,
         "cameras": [{"serial_number": "SIMTW0001", "sensor": {"width": 1368, "height": 912},
                      "max_frame_rate": 12.5, "model_name": "SIM-TW"}],
         "serial_devices": [{"serial_number": "SIMARD0001", "manufacturer": "Arduino LLC",
                             "vendor_id": 9025, "product_id": 67, "description": "Motion controller"}],
         "motion_controller": {"speed_scale": 2.5, "sample_period_ms": 10, "start_delay_ms": 0,
                               "start": {"z": 12},
                               "aligned_at": {"x": -20, "y": 3.5}}},
        {"serial_number": "KTRv1-0001",
         "serial_devices": [{"serial_number": "SIMTAG01A", "manufacturer": "FTDI"}]},
        {"serial_number": "K47310-0002", "cameras": [{"serial_number": "SIMQM0002"}]}
    ]})"));
    ASSERT_EQ(description.units.size(), 3u);
    const auto& tarnwick = description.units[0];
    EXPECT_EQ(tarnwick.exposure, 20000);
    EXPECT_EQ(tarnwick.cameras[0].sensor, cv::Size(1368, 912));
    EXPECT_EQ(tarnwick.cameras[0].max_frame_rate, 12.5);
    EXPECT_EQ(tarnwick.cameras[0].model_name, "SIM-TW");
    EXPECT_EQ(tarnwick.serial_devices[0].vendor_id, 9025);
    EXPECT_EQ(tarnwick.serial_devices[0].description, "Motion controller");
    // The kind follows from the USB identity, here vendor 9025 with product 67. The reader's
    // device below gives no ids and comes out as a plain link.
    EXPECT_EQ(kind_of(tarnwick.serial_devices[0]), SerialDeviceKind::motion_controller);
    const auto& controller = tarnwick.motion_controller;
    EXPECT_EQ(controller.settings.speed_scale, 2.5);
    EXPECT_EQ(controller.settings.sample_period, std::chrono::milliseconds(10));
    // Zero is a valid delay and must be kept as given, not taken for a missing value.
    EXPECT_EQ(controller.settings.start_delay, std::chrono::milliseconds(0));
    // Axes left out of start fall back to 0, so {"z": 12} becomes (0, 0, 12).
    EXPECT_EQ(controller.settings.start, (motion::Positions{0, 0, 12}));
    // Here the missing axis does not become 0: x and y come from the text, and z keeps its own
    // default of 21.5.
    EXPECT_EQ(controller.aligned_at, (motion::Positions{-20, 3.5, 21.5}));

    const auto& reader = description.units[1];
    EXPECT_EQ(kind_of(reader.serial_devices[0]), SerialDeviceKind::link);  // no USB identity
    EXPECT_FALSE(reader.exposure);
    EXPECT_TRUE(reader.cameras.empty());
    EXPECT_FALSE(reader.serial_devices[0].vendor_id);

    // Comparing with a default-constructed CameraConfig keeps this check valid when the default
    // values change.
    const CameraConfig defaults;
    EXPECT_EQ(description.units[2].cameras[0].sensor, defaults.sensor);
    EXPECT_EQ(description.units[2].cameras[0].model_name, defaults.model_name);
}

// A unit with a motion controller, its description open after the serial devices.
const std::string ARDUINO_UNIT = R"({"units": [{"serial_number": "U", "serial_devices": [
    {"serial_number": "S", "manufacturer": "Arduino", "vendor_id": 9025, "product_id": 67}], )";

TEST(WorkstationDescription, RefusalsNameTheField) {
    // Each row pairs an input with the whole message expected for it. Rows that start with
    // ARDUINO_UNIT must close the unit, the list and the outer object themselves, hence the
    // trailing "}]}". That prefix supplies the Uno identity a motion_controller needs, so the
    // refusal is about the field under test. Some values sit just outside a limit, such as 65536
    // against 65535, while 2.5 is within 1 to 1000 but not an integer. The last two rows show that
    // serial numbers are unique across units and across cameras and serial devices, and that the
    // later use is the one named.
    const std::pair<std::string, const char*> cases[] = {
        {R"([])", "the description must be an object"},
        {R"({"unit": []})", "unit is not a known field"},
        {R"({"units": {}})", "units must be a list"},
        {R"({"units": [{}]})", "units[0].serial_number is required"},
        {R"({"units": [{"serial_number": ""}]})",
         "units[0].serial_number must be a non-empty text"},
        {R"({"units": [{"serial_number": "U", "exposure": -5}]})",
         "units[0].exposure must be a positive number"},
        {R"({"units": [{"serial_number": "U", "cameras": [{"serial_number": "C", "sensor": {"width": 0}}]}]})",
         "units[0].cameras[0].sensor.width must be an integer from 16 to 20000"},
        {R"({"units": [{"serial_number": "U", "cameras": [{"serial_number": "C", "sensor": {"depth": 8}}]}]})",
         "units[0].cameras[0].sensor.depth is not a known field"},
        {R"({"units": [{"serial_number": "U", "serial_devices": [{"serial_number": "S"}]}]})",
         "units[0].serial_devices[0].manufacturer is required"},
        {R"({"units": [{"serial_number": "U", "serial_devices": [{"serial_number": "S", "manufacturer": "FTDI", "vendor_id": 65536}]}]})",
         "units[0].serial_devices[0].vendor_id must be an integer from 0 to 65535"},
        {R"({"units": [{"serial_number": "U", "motion_controller": {}}]})",
         "units[0].motion_controller needs a serial device with the Arduino Uno's USB identity "
         "(vendor_id 9025, product_id 67)"},
        {ARDUINO_UNIT + R"("motion_controller": {"speed_scale": 0}}]})",
         "units[0].motion_controller.speed_scale must be a number from 0.1 to 100.0"},
        {ARDUINO_UNIT + R"("motion_controller": {"sample_period_ms": 2.5}}]})",
         "units[0].motion_controller.sample_period_ms must be an integer from 1 to 1000"},
        {ARDUINO_UNIT + R"("motion_controller": {"start": {"x": 25.5}}}]})",
         "units[0].motion_controller.start.x must be a number from -25.0 to 25.0"},
        {ARDUINO_UNIT + R"("motion_controller": {"aligned_at": {"z": -1}}}]})",
         "units[0].motion_controller.aligned_at.z must be a number from 0.0 to 40.0"},
        {ARDUINO_UNIT + R"("motion_controller": {"aligned_at": {"w": 1}}}]})",
         "units[0].motion_controller.aligned_at.w is not a known field"},
        {R"({"units": [{"serial_number": "U"}, {"serial_number": "U"}]})",
         "units[1].serial_number repeats the serial number U"},
        {R"({"units": [{"serial_number": "U", "cameras": [{"serial_number": "D"}]},
                       {"serial_number": "V", "serial_devices": [{"serial_number": "D", "manufacturer": "FTDI"}]}]})",
         "units[1].serial_devices[0].serial_number repeats the serial number D"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_description(json::parse(text));
            // A non-fatal failure, so the remaining rows still run.
            ADD_FAILURE() << text << " was accepted";
        } catch (const BadDescription& refusal) {
            // The expected message is wrapped in std::string because comparing two C strings with
            // EXPECT_EQ would compare their addresses.
            EXPECT_EQ(refusal.what(), std::string(message)) << text;
        }
    }
}

TEST(WorkstationDescription, FileFailuresNameTheFile) {
    const auto missing = std::filesystem::temp_directory_path() / "no-such-workstation.json";
    // The inner handler checks that the message holds the path, then rethrows so that EXPECT_THROW
    // can still see the exception and confirm its type.
    EXPECT_THROW(
        {
            try {
                read_description(missing);
            } catch (const BadDescription& refusal) {
                EXPECT_NE(std::string(refusal.what()).find(missing.string()), std::string::npos);
                throw;
            }
        },
        BadDescription);

    // The process id in the name keeps test processes running at the same time from writing to
    // each other's file.
    const auto malformed = std::filesystem::temp_directory_path() /
                           ("workstation-" + std::to_string(::getpid()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_description opens it.
    std::ofstream(malformed) << R"({"units": [)";
    try {
        read_description(malformed);
        ADD_FAILURE() << "a truncated file was accepted";
    } catch (const BadDescription& refusal) {
        EXPECT_NE(std::string(refusal.what()).find(malformed.string()), std::string::npos);
    }
    // Reached whether the file was refused or accepted, because the checks above do not return
    // from the test.
    std::filesystem::remove(malformed);
}

TEST(WorkstationDescription, UnitTableListsEachUnitsDevices) {
    Description description = default_description();
    const auto more = parse_description(json::parse(R"({"units": [
        {"serial_number": "K58641-0002", "exposure": 12500.5,
         "cameras": [{"serial_number": "SIMTW0002"}],
         "serial_devices": [{"serial_number": "SIMARD0002", "manufacturer": "Arduino"}]}
    ]})"));
    // The added unit goes behind the three default ones, and the table has to list the units in
    // that same order.
    description.units.insert(description.units.end(), more.units.begin(), more.units.end());
    // A unit without an exposure has no "exposure" key at all, as KTRv1-0001 shows, while empty
    // device lists are still written as [].
    EXPECT_EQ(unit_table(description).entries(), nlohmann::ordered_json::parse(R"([
        {"serial_number": "K47310-0001",
         "hardware": {"cameras_sn": ["SIMQM0001"], "serials_sn": [], "exposure": 10000}},
        {"serial_number": "KTRv1-0001", "hardware": {"cameras_sn": [], "serials_sn": ["SIMTAG01A"]}},
        {"serial_number": "K58640-0001",
         "hardware": {"cameras_sn": ["SIMTW0001"], "serials_sn": ["SIMARD0001"], "exposure": 20000}},
        {"serial_number": "K58641-0002",
         "hardware": {"cameras_sn": ["SIMTW0002"], "serials_sn": ["SIMARD0002"], "exposure": 12500.5}}
    ])"));
    // JSON equality treats 10000 and 10000.0 as the same number, so the comparison above cannot
    // tell them apart. This check makes sure a whole exposure is stored as an integer, though
    // 12500.5 keeps its fraction.
    EXPECT_TRUE(unit_table(description).entries()[0]["hardware"]["exposure"].is_number_integer());
}

}  // namespace
}  // namespace sim::workstation
