#include "sim/workstation/description.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>

#include "bounded_json/parse.hpp"
#include "sim/tagplate_reader.hpp"

namespace sim::workstation {
namespace {

using nlohmann::json;

// Takes the fields of one JSON object, naming each failing one by its path; a key that is
// never taken is refused, so a misspelt field does not pass unnoticed.
class ObjectFields {
  public:
    ObjectFields(const json& value, std::string at) : value_(value), at_(std::move(at)) {
        if (!value_.is_object()) fail(at_, "must be an object");
    }

    std::string path(const std::string& key) const { return at_.empty() ? key : at_ + "." + key; }

    const json* optional(const std::string& key) {
        taken_.insert(key);
        const auto found = value_.find(key);
        return found == value_.end() || found->is_null() ? nullptr : &*found;
    }
    const json& required(const std::string& key) {
        if (const json* value = optional(key)) return *value;
        fail(path(key), "is required");
    }

    std::string text(const std::string& key) { return as_text(required(key), path(key)); }
    std::optional<std::string> optional_text(const std::string& key) {
        const json* value = optional(key);
        return value ? std::optional(as_text(*value, path(key))) : std::nullopt;
    }
    std::optional<double> optional_positive(const std::string& key) {
        const json* value = optional(key);
        if (!value) return std::nullopt;
        if (!value->is_number() || value->get<double>() <= 0)
            fail(path(key), "must be a positive number");
        return value->get<double>();
    }
    std::optional<double> optional_number(const std::string& key, double low, double high) {
        const json* value = optional(key);
        if (!value) return std::nullopt;
        if (!value->is_number() || value->get<double>() < low || value->get<double>() > high)
            fail(path(key),
                 "must be a number from " + json(low).dump() + " to " + json(high).dump());
        return value->get<double>();
    }
    std::optional<std::int64_t> optional_integer(const std::string& key, std::int64_t low,
                                                 std::int64_t high) {
        const json* value = optional(key);
        if (!value) return std::nullopt;
        if (!value->is_number_integer() || value->get<std::int64_t>() < low ||
            value->get<std::int64_t>() > high) {
            fail(path(key),
                 "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
        }
        return value->get<std::int64_t>();
    }
    // Each entry of the list under `key` (absent: none), read by `read(entry, its path)`.
    template <class Read>
    void each(const std::string& key, Read read) {
        const json* list = optional(key);
        if (!list) return;
        if (!list->is_array()) fail(path(key), "must be a list");
        for (std::size_t index = 0; index < list->size(); ++index) {
            read((*list)[index], path(key) + "[" + std::to_string(index) + "]");
        }
    }

    void finish() const {
        for (const auto& [key, _] : value_.items()) {
            if (!taken_.contains(key)) fail(path(key), "is not a known field");
        }
    }

    [[noreturn]] static void fail(const std::string& at, const std::string& what) {
        throw BadDescription((at.empty() ? "the description" : at) + " " + what);
    }

  private:
    static std::string as_text(const json& value, const std::string& at) {
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            fail(at, "must be a non-empty text");
        return value.get<std::string>();
    }

    const json& value_;
    std::string at_;
    std::set<std::string> taken_;
};

CameraConfig read_camera(const json& value, const std::string& at) {
    ObjectFields fields(value, at);
    CameraConfig camera;
    camera.serial_number = fields.text("serial_number");
    if (const json* sensor = fields.optional("sensor")) {
        ObjectFields size(*sensor, fields.path("sensor"));
        constexpr std::int64_t largest = 20000;
        camera.sensor.width = static_cast<int>(
            size.optional_integer("width", 16, largest).value_or(camera.sensor.width));
        camera.sensor.height = static_cast<int>(
            size.optional_integer("height", 16, largest).value_or(camera.sensor.height));
        size.finish();
    }
    camera.max_frame_rate =
        fields.optional_positive("max_frame_rate").value_or(camera.max_frame_rate);
    camera.model_name = fields.optional_text("model_name").value_or(camera.model_name);
    fields.finish();
    return camera;
}

SerialDeviceDescription read_serial_device(const json& value, const std::string& at) {
    ObjectFields fields(value, at);
    constexpr std::int64_t largest_id = std::numeric_limits<std::uint16_t>::max();
    SerialDeviceDescription device;
    device.serial_number = fields.text("serial_number");
    device.manufacturer = fields.text("manufacturer");
    if (auto id = fields.optional_integer("vendor_id", 0, largest_id))
        device.vendor_id = static_cast<std::uint16_t>(*id);
    if (auto id = fields.optional_integer("product_id", 0, largest_id))
        device.product_id = static_cast<std::uint16_t>(*id);
    device.description = fields.optional_text("description");
    fields.finish();
    return device;
}

// Each axis's position within its reach; those not given keep theirs.
motion::Positions read_positions(ObjectFields& fields, const std::string& key,
                                 motion::Positions positions) {
    const json* value = fields.optional(key);
    if (!value) return positions;
    ObjectFields axes(*value, fields.path(key));
    for (const auto axis : motion::AXES) {
        const auto reach = motion::reach_of(axis);
        positions[axis] =
            axes.optional_number(std::string(motion::axis_name(axis)), reach.low, reach.high)
                .value_or(positions[axis]);
    }
    axes.finish();
    return positions;
}

MotionControllerDescription read_motion_controller(const json& value, const std::string& at) {
    ObjectFields fields(value, at);
    MotionControllerDescription controller;
    auto& settings = controller.settings;
    settings.speed_scale =
        fields.optional_number("speed_scale", 0.1, 100).value_or(settings.speed_scale);
    if (const auto period = fields.optional_integer("sample_period_ms", 1, 1000))
        settings.sample_period = std::chrono::milliseconds(*period);
    if (const auto delay = fields.optional_integer("start_delay_ms", 0, 5000))
        settings.start_delay = std::chrono::milliseconds(*delay);
    settings.start = read_positions(fields, "start", settings.start);
    controller.aligned_at = read_positions(fields, "aligned_at", controller.aligned_at);
    fields.finish();
    return controller;
}

// Serial numbers must name one thing each: the backend and the scans find devices by them.
class UniqueNames {
  public:
    void add(const std::string& name, const std::string& at) {
        if (!names_.insert(name).second)
            ObjectFields::fail(at, "repeats the serial number " + name);
    }

  private:
    std::set<std::string> names_;
};

}  // namespace

SerialDeviceKind kind_of(const SerialDeviceDescription& device) {
    const auto identity = std::pair(device.vendor_id, device.product_id);
    if (identity ==
        std::pair(std::optional(TAGPLATE_VENDOR_ID), std::optional(TAGPLATE_PRODUCT_ID)))
        return SerialDeviceKind::pad;
    if (identity ==
        std::pair(std::optional(ARDUINO_VENDOR_ID), std::optional(ARDUINO_UNO_PRODUCT_ID)))
        return SerialDeviceKind::motion_controller;
    return SerialDeviceKind::link;
}

Description parse_description(const json& value) {
    ObjectFields fields(value, "");
    Description description;
    UniqueNames units;
    UniqueNames devices;
    fields.each("units", [&](const json& entry, const std::string& at) {
        ObjectFields unit_fields(entry, at);
        UnitDescription unit;
        unit.serial_number = unit_fields.text("serial_number");
        units.add(unit.serial_number, unit_fields.path("serial_number"));
        unit.exposure = unit_fields.optional_positive("exposure");
        unit_fields.each("cameras", [&](const json& camera, const std::string& camera_at) {
            unit.cameras.push_back(read_camera(camera, camera_at));
            devices.add(unit.cameras.back().serial_number, camera_at + ".serial_number");
        });
        unit_fields.each("serial_devices", [&](const json& device, const std::string& device_at) {
            unit.serial_devices.push_back(read_serial_device(device, device_at));
            devices.add(unit.serial_devices.back().serial_number, device_at + ".serial_number");
        });
        if (const json* controller = unit_fields.optional("motion_controller")) {
            const auto at = unit_fields.path("motion_controller");
            if (std::ranges::none_of(unit.serial_devices, [](const auto& device) {
                    return kind_of(device) == SerialDeviceKind::motion_controller;
                })) {
                ObjectFields::fail(at,
                                   "needs a serial device with the Arduino Uno's USB identity "
                                   "(vendor_id 9025, product_id 67)");
            }
            unit.motion_controller = read_motion_controller(*controller, at);
        }
        unit_fields.finish();
        description.units.push_back(std::move(unit));
    });
    fields.finish();
    return description;
}

Description read_description(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw BadDescription("cannot read the workstation description " + path.string());
    try {
        return parse_description(bounded_json::parse<json>(file));
    } catch (const std::exception& error) {
        throw BadDescription("workstation description " + path.string() + ": " + error.what());
    }
}

Description default_description() {
    return {.units = {{.serial_number = "K47310-0001",
                       .exposure = 10000,
                       .cameras = {{.serial_number = "SIMQM0001", .sensor = {800, 600}}}},
                      {.serial_number = "KTRv1-0001",
                       .serial_devices = {{.serial_number = "SIMTAG01A",
                                           .manufacturer = "FTDI",
                                           .vendor_id = TAGPLATE_VENDOR_ID,
                                           .product_id = TAGPLATE_PRODUCT_ID,
                                           .description = "Tagplate RFID pad"}}},
                      {.serial_number = "K58640-0001",
                       .exposure = 20000,
                       .cameras = {{.serial_number = "SIMTW0001", .sensor = {1280, 1024}}},
                       .serial_devices = {{.serial_number = "SIMARD0001",
                                           .manufacturer = "Arduino (www.arduino.cc)",
                                           .vendor_id = ARDUINO_VENDOR_ID,
                                           .product_id = ARDUINO_UNO_PRODUCT_ID,
                                           .description = "Tarnwick motion controller"}}}}};
}

backend::UnitTable unit_table(const Description& description) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& unit : description.units) {
        nlohmann::ordered_json hardware = {{"cameras_sn", nlohmann::ordered_json::array()},
                                           {"serials_sn", nlohmann::ordered_json::array()}};
        for (const auto& camera : unit.cameras)
            hardware["cameras_sn"].push_back(camera.serial_number);
        for (const auto& device : unit.serial_devices)
            hardware["serials_sn"].push_back(device.serial_number);
        if (unit.exposure) {
            // Whole microseconds stay integers, as the backend writes them.
            const double exposure = *unit.exposure;
            const auto whole = static_cast<std::int64_t>(exposure);
            hardware["exposure"] = whole == exposure ? nlohmann::ordered_json(whole)
                                                     : nlohmann::ordered_json(exposure);
        }
        entries.push_back(
            {{"serial_number", unit.serial_number}, {"hardware", std::move(hardware)}});
    }
    return backend::UnitTable(std::move(entries));
}

}  // namespace sim::workstation
