#include "app/scene_routes.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/json_body.hpp"
#include "app/lvapp.hpp"
#include "sim/workstation/simulated_workstation.hpp"

namespace app {
namespace {

namespace http = web::http;
using nlohmann::ordered_json;

web::Response ok(const ordered_json& body) { return web::json_response(http::status::ok, body); }

using sim::MotionController;
using sim::SimulatedCamera;
using sim::TagplateReader;
using sim::workstation::SimulatedWorkstation;

template <class T>
ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json camera_listing(const SimulatedCamera& camera) {
    const auto& sensor = camera.config().sensor;
    const auto scene = camera.scene()->get();
    const auto faults = camera.frame_faults();
    const auto counts = camera.frame_counts();
    return {{"serial_number", camera.serial_number()},
            {"model_name", camera.config().model_name},
            {"plugged", camera.plugged()},
            {"open", camera.is_open()},
            {"acquiring", camera.is_acquiring()},
            {"sensor", {{"width", sensor.width}, {"height", sensor.height}}},
            {"stone",
             {{"x", scene.center.x},
              {"y", scene.center.y},
              {"radius", scene.radius},
              {"present", scene.stone_present}}},
            {"frame_faults",
             {{"incomplete_every", faults.incomplete_every},
              {"drop_every", faults.drop_every},
              {"miss_trigger_every", faults.miss_trigger_every}}},
            {"scene",
             {{"aligned_tilt", {{"x", scene.aligned_tilt.x}, {"y", scene.aligned_tilt.y}}},
              {"best_focus", scene.best_focus},
              {"tilt", {{"x", scene.tilt.x}, {"y", scene.tilt.y}}},
              {"focus", scene.focus}}},
            {"exposure_time", camera.exposure_time()},
            {"frames",
             {{"delivered", counts.delivered},
              {"incomplete", counts.incomplete},
              {"dropped", counts.dropped}}}};
}

ordered_json backend_listing(const sim::backend::StandinBackend& backend) {
    const auto behaviour = backend.behaviour();
    return {{"url", backend.base_url()},
            {"failure", sim::backend::failure_name(behaviour.failure)},
            {"delay_ms", behaviour.delay.count()}};
}

constexpr std::array<std::string_view, 3> TAG_KINDS = {"decimal", "blank", "written"};
constexpr std::array<std::string_view, 3> SCAN_ENDINGS = {"completed", "never", "failed"};

std::string_view ending_name(sim::ScanEnding ending) {
    return SCAN_ENDINGS[static_cast<std::size_t>(ending)];
}

ordered_json pad_listing(const std::string& serial_number, const TagplateReader& pad) {
    ordered_json tags = ordered_json::array();
    for (const auto& tag : pad.tags()) {
        tags.push_back({{"kind", sim::tagplate::kind_name(tag.kind)},
                        {"uid", tag.uid},
                        {"record", tag.record}});
    }
    const auto faults = pad.faults();
    const auto commands = pad.commands();
    return {{"serial_number", serial_number},
            {"plugged", pad.plugged()},
            {"device", pad.path()},
            {"tags", std::move(tags)},
            {"faults",
             {{"silent", faults.silent},
              {"ending", ending_name(faults.ending)},
              {"cancelled_states", faults.cancelled_states},
              {"chunk_bytes", faults.chunk_bytes},
              {"garbage", faults.garbage}}},
            {"commands",
             {{"clear", commands.clear},
              {"scan", commands.scan},
              {"unknown", commands.unknown},
              {"rejected", commands.rejected}}}};
}

constexpr std::array<std::string_view, 4> STALLED_AXES = {"none", "x", "y", "z"};

std::string_view stalled_axis_name(std::optional<sim::motion::Axis> axis) {
    return axis ? sim::motion::axis_name(*axis) : STALLED_AXES[0];
}

std::optional<sim::motion::Axis> stalled_axis_from_name(std::string_view name) {
    for (const auto axis : sim::motion::AXES) {
        if (sim::motion::axis_name(axis) == name) return axis;
    }
    return std::nullopt;
}

ordered_json controller_listing(const std::string& serial_number,
                                const MotionController& controller) {
    const auto state = controller.state();
    ordered_json axes = ordered_json::object();
    for (const auto axis : sim::motion::AXES) {
        const auto& moved = state.axes[axis];
        axes[std::string(sim::motion::axis_name(axis))] = {{"position", moved.position},
                                                           {"target", moved.target},
                                                           {"speed", moved.speed},
                                                           {"moving", moved.moving}};
    }
    const auto faults = controller.faults();
    const auto& camera = controller.camera();
    return {{"serial_number", serial_number},
            {"plugged", controller.plugged()},
            {"device", controller.path()},
            {"camera", camera ? ordered_json(camera->serial_number()) : ordered_json(nullptr)},
            {"speed_scale", controller.settings().speed_scale},
            {"sample_period_ms", controller.settings().sample_period.count()},
            {"start_delay_ms", controller.settings().start_delay.count()},
            {"axes", std::move(axes)},
            {"button", state.button},
            {"faults",
             {{"silent", faults.silent},
              {"reply_delay_ms", faults.reply_delay.count()},
              {"malformed_replies", faults.malformed_replies},
              {"stalled_axis", stalled_axis_name(faults.stalled_axis)},
              {"garbage", faults.garbage}}},
            {"packets_read", state.packets_read},
            {"packets", state.packets}};
}

ordered_json tag_board_listing(const sim::TagBoard& board, std::uint16_t relay_port) {
    return {{"address", board.address()},
            {"port", board.port()},
            {"on", board.on()},
            {"slow_handshake", board.slow_handshake()},
            {"open_connections", board.open_connections()},
            {"accepted_connections", board.accepted_connections()},
            {"relay_port", relay_port}};
}

web::Response set_tag_board(const web::Exchange& exchange, sim::TagBoard& board,
                            std::uint16_t relay_port) {
    const auto body = lv::parse_body_json(exchange.request().body(), "TagBoardState");
    lv::ObjectReader reader(body, {"body"});
    const auto on = reader.optional_bool("on");
    const auto slow = reader.optional_bool("slow_handshake");
    reader.finish("TagBoardState");
    if (slow) board.set_slow_handshake(*slow);
    if (on) board.set_on(*on);
    return ok(tag_board_listing(board, relay_port));
}

ordered_json devices_listing(SimulatedWorkstation& workstation, std::uint16_t relay_port) {
    ordered_json cameras = ordered_json::array();
    for (const auto& camera : workstation.camera_list()) cameras.push_back(camera_listing(*camera));
    ordered_json serial_devices = ordered_json::array();
    ordered_json pads = ordered_json::array();
    ordered_json controllers = ordered_json::array();
    for (const auto& device : workstation.serial_devices()) {
        const auto& port = device.port;
        const auto serial_number = port.serial_number.value_or("");
        if (device.pad) pads.push_back(pad_listing(serial_number, *device.pad));
        if (device.controller)
            controllers.push_back(controller_listing(serial_number, *device.controller));
        serial_devices.push_back({{"serial_number", or_null(port.serial_number)},
                                  {"device", device.path()},
                                  {"manufacturer", or_null(port.manufacturer)},
                                  {"vendor_id", or_null(port.vendor_id)},
                                  {"product_id", or_null(port.product_id)},
                                  {"description", or_null(port.description)}});
    }
    return {{"cameras", std::move(cameras)},
            {"serial_devices", std::move(serial_devices)},
            {"pads", std::move(pads)},
            {"controllers", std::move(controllers)},
            {"backend", backend_listing(workstation.backend())},
            {"tag_board", workstation.tag_board()
                              ? tag_board_listing(*workstation.tag_board(), relay_port)
                              : ordered_json(nullptr)}};
}

// The stone stays on the sensor, and no larger than the sensor.
web::Response place_stone(const web::Exchange& exchange, SimulatedCamera& camera) {
    const auto body = lv::parse_body_json(exchange.request().body(), "StonePlacement");
    lv::ObjectReader reader(body, {"body"});
    const auto sensor = camera.config().sensor;
    const auto x = reader.optional_number("x", 0, sensor.width);
    const auto y = reader.optional_number("y", 0, sensor.height);
    const auto radius = reader.optional_number("radius", 1, std::max(sensor.width, sensor.height));
    const auto present = reader.optional_bool("present");
    reader.finish("StonePlacement");
    camera.scene()->modify([&](sim::StoneScene& scene) {
        scene.center = {x.value_or(scene.center.x), y.value_or(scene.center.y)};
        scene.radius = radius.value_or(scene.radius);
        scene.stone_present = present.value_or(scene.stone_present);
    });
    return ok(camera_listing(camera));
}

// Gimbal angles, each optional, within the gimbal's reach.
struct TiltChange {
    static constexpr std::string_view record_name = "Tilt";
    std::optional<double> x;
    std::optional<double> y;

    void read_fields(lv::ObjectReader& reader) {
        const auto reach = sim::motion::reach_of(sim::motion::Axis::x);
        x = reader.optional_number("x", reach.low, reach.high);
        y = reader.optional_number("y", reach.low, reach.high);
    }
};

// Where the stone's table faces the camera squarely and where it is in focus, within the reach
// of the gimbal and of the camera's travel.
web::Response set_scene(const web::Exchange& exchange, SimulatedCamera& camera) {
    const auto body = lv::parse_body_json(exchange.request().body(), "SceneTable");
    lv::ObjectReader reader(body, {"body"});
    const auto aligned_tilt = reader.optional_record<TiltChange>("aligned_tilt");
    const auto focus_reach = sim::motion::reach_of(sim::motion::Axis::z);
    const auto best_focus = reader.optional_number("best_focus", focus_reach.low, focus_reach.high);
    reader.finish("SceneTable");
    camera.scene()->modify([&](sim::StoneScene& scene) {
        if (aligned_tilt) {
            scene.aligned_tilt = {aligned_tilt->x.value_or(scene.aligned_tilt.x),
                                  aligned_tilt->y.value_or(scene.aligned_tilt.y)};
        }
        scene.best_focus = best_focus.value_or(scene.best_focus);
    });
    return ok(camera_listing(camera));
}

web::Response set_frame_faults(const web::Exchange& exchange, SimulatedCamera& camera) {
    const auto body = lv::parse_body_json(exchange.request().body(), "FrameFaults");
    lv::ObjectReader reader(body, {"body"});
    constexpr std::int64_t rarest = 1'000'000;
    auto faults = camera.frame_faults();
    const auto incomplete = reader.optional_integer("incomplete_every", 0, rarest);
    const auto dropped = reader.optional_integer("drop_every", 0, rarest);
    const auto missed = reader.optional_integer("miss_trigger_every", 0, rarest);
    reader.finish("FrameFaults");
    if (incomplete) faults.incomplete_every = static_cast<unsigned>(*incomplete);
    if (dropped) faults.drop_every = static_cast<unsigned>(*dropped);
    if (missed) faults.miss_trigger_every = static_cast<unsigned>(*missed);
    camera.set_frame_faults(faults);
    return ok(camera_listing(camera));
}

// A decimal or blank tag by its UID, a written one by its record; a text the tag cannot carry
// is refused naming the field.
web::Response lay_tag(const web::Exchange& exchange, const std::string& serial_number,
                      TagplateReader& pad) {
    const auto body = lv::parse_body_json(exchange.request().body(), "TagPlacement");
    lv::ObjectReader reader(body, {"body"});
    const auto kind = reader.one_of("kind", TAG_KINDS, "");
    if (body.is_object() && !body.contains("kind"))
        reader.add({reader.location_of("kind"), "Field required", "missing"});
    const std::string field = kind == "written" ? "record" : "uid";
    const auto text = reader.required_text(field);
    const bool text_given = body.is_object() && body.contains(field) && body[field].is_string();
    std::optional<sim::tagplate::PadTag> tag;
    if (!kind.empty() && text_given) {
        try {
            tag = kind == "decimal" ? sim::tagplate::decimal_tag(text)
                  : kind == "blank" ? sim::tagplate::blank_tag(text)
                                    : sim::tagplate::written_tag(text);
        } catch (const std::invalid_argument& refusal) {
            reader.add({reader.location_of(field), refusal.what(), "value_error"});
        }
    }
    reader.finish("TagPlacement");
    if (tag) pad.lay(std::move(*tag));
    return ok(pad_listing(serial_number, pad));
}

// One tag by its UID, or every tag without one.
web::Response lift_tags(const web::Exchange& exchange, const std::string& serial_number,
                        TagplateReader& pad) {
    const auto body = lv::parse_body_json(exchange.request().body(), "TagLift");
    lv::ObjectReader reader(body, {"body"});
    const auto uid = reader.optional_text("uid");
    reader.finish("TagLift");
    if (uid) {
        pad.lift(*uid);
    } else {
        pad.lift_all();
    }
    return ok(pad_listing(serial_number, pad));
}

web::Response set_pad_faults(const web::Exchange& exchange, const std::string& serial_number,
                             TagplateReader& pad) {
    const auto body = lv::parse_body_json(exchange.request().body(), "PadFaults");
    lv::ObjectReader reader(body, {"body"});
    auto faults = pad.faults();
    const auto silent = reader.optional_bool("silent");
    const auto ending = reader.one_of("ending", SCAN_ENDINGS, ending_name(faults.ending));
    const auto cancelled = reader.optional_bool("cancelled_states");
    const auto chunk = reader.optional_integer("chunk_bytes", 0, 64);
    const auto garbage = reader.optional_bool("garbage");
    reader.finish("PadFaults");
    faults.silent = silent.value_or(faults.silent);
    faults.ending = static_cast<sim::ScanEnding>(std::ranges::find(SCAN_ENDINGS, ending) -
                                                 SCAN_ENDINGS.begin());
    faults.cancelled_states = cancelled.value_or(faults.cancelled_states);
    if (chunk) faults.chunk_bytes = static_cast<unsigned>(*chunk);
    faults.garbage = garbage.value_or(faults.garbage);
    pad.set_faults(faults);
    return ok(pad_listing(serial_number, pad));
}

web::Response set_controller_faults(const web::Exchange& exchange, const std::string& serial_number,
                                    MotionController& controller) {
    const auto body = lv::parse_body_json(exchange.request().body(), "ControllerFaults");
    lv::ObjectReader reader(body, {"body"});
    auto faults = controller.faults();
    const auto silent = reader.optional_bool("silent");
    const auto delay = reader.optional_integer("reply_delay_ms", 0, 60'000);
    const auto malformed = reader.optional_bool("malformed_replies");
    const auto stalled =
        reader.one_of("stalled_axis", STALLED_AXES, stalled_axis_name(faults.stalled_axis));
    const auto garbage = reader.optional_bool("garbage");
    reader.finish("ControllerFaults");
    faults.silent = silent.value_or(faults.silent);
    if (delay) faults.reply_delay = std::chrono::milliseconds(*delay);
    faults.malformed_replies = malformed.value_or(faults.malformed_replies);
    faults.stalled_axis = stalled_axis_from_name(stalled);
    faults.garbage = garbage.value_or(faults.garbage);
    controller.set_faults(faults);
    return ok(controller_listing(serial_number, controller));
}

// Each axis given within its reach.
web::Response place_axes(const web::Exchange& exchange, const std::string& serial_number,
                         MotionController& controller) {
    const auto body = lv::parse_body_json(exchange.request().body(), "AxisPositions");
    lv::ObjectReader reader(body, {"body"});
    sim::motion::PerAxis<std::optional<double>> positions;
    for (const auto axis : sim::motion::AXES) {
        const auto reach = sim::motion::reach_of(axis);
        positions[axis] =
            reader.optional_number(sim::motion::axis_name(axis), reach.low, reach.high);
    }
    reader.finish("AxisPositions");
    controller.place(positions);
    return ok(controller_listing(serial_number, controller));
}

web::Response set_backend_behaviour(const web::Exchange& exchange,
                                    sim::backend::StandinBackend& backend) {
    const auto body = lv::parse_body_json(exchange.request().body(), "BackendBehaviour");
    lv::ObjectReader reader(body, {"body"});
    auto behaviour = backend.behaviour();
    const auto failure = reader.one_of("failure", sim::backend::failure_names(),
                                       sim::backend::failure_name(behaviour.failure));
    const auto delay = reader.optional_integer("delay_ms", 0, 60'000);
    reader.finish("BackendBehaviour");
    behaviour.failure = sim::backend::failure_from_name(failure);
    if (delay) behaviour.delay = std::chrono::milliseconds(*delay);
    backend.set_behaviour(behaviour);
    return ok(backend_listing(backend));
}

}  // namespace

void register_scene_routes(LVApp& app, SimulatedWorkstation& workstation,
                           std::uint16_t relay_port) {
    auto& server = app.server();
    // The scene is safe to change from any thread; nothing here waits on the service.
    const auto route = [&server](http::verb method, std::string path, auto handle) {
        server.route(
            method, std::move(path),
            [handle](const web::Exchange& exchange) {
                return answer_or_refuse(exchange, [&] { return handle(exchange); });
            },
            web::Dispatch::io);
    };
    route(http::verb::get, "/sim/devices", [&workstation, relay_port](const web::Exchange&) {
        return ok(devices_listing(workstation, relay_port));
    });
    if (auto* board = workstation.tag_board()) {
        route(http::verb::post, "/sim/tagboard",
              [board, relay_port](const web::Exchange& exchange) {
                  return set_tag_board(exchange, *board, relay_port);
              });
    }
    route(http::verb::post, "/sim/backend/behaviour",
          [&workstation](const web::Exchange& exchange) {
              return set_backend_behaviour(exchange, workstation.backend());
          });
    for (const auto& camera : workstation.camera_list()) {
        const std::string prefix = "/sim/cameras/" + camera->serial_number() + "/";
        route(http::verb::post, prefix + "stone",
              [camera](const web::Exchange& exchange) { return place_stone(exchange, *camera); });
        route(http::verb::post, prefix + "scene",
              [camera](const web::Exchange& exchange) { return set_scene(exchange, *camera); });
        route(http::verb::post, prefix + "frame_faults", [camera](const web::Exchange& exchange) {
            return set_frame_faults(exchange, *camera);
        });
        route(http::verb::post, prefix + "unplug", [camera](const web::Exchange&) {
            camera->unplug();
            return ok(camera_listing(*camera));
        });
        route(http::verb::post, prefix + "replug", [camera](const web::Exchange&) {
            camera->replug();
            return ok(camera_listing(*camera));
        });
    }
    for (const auto& device : workstation.serial_devices()) {
        if (!device.pad) continue;
        const auto serial_number = device.port.serial_number.value_or("");
        const std::string prefix = "/sim/pads/" + serial_number + "/";
        const auto pad_route = [&](std::string action, auto handle) {
            route(http::verb::post, prefix + action,
                  [pad = device.pad, serial_number, handle](const web::Exchange& exchange) {
                      return handle(exchange, serial_number, *pad);
                  });
        };
        pad_route("lay", lay_tag);
        pad_route("lift", lift_tags);
        pad_route("faults", set_pad_faults);
        pad_route("unplug", [](const web::Exchange&, const std::string& sn, TagplateReader& pad) {
            pad.unplug();
            return ok(pad_listing(sn, pad));
        });
        pad_route("replug", [](const web::Exchange&, const std::string& sn, TagplateReader& pad) {
            pad.replug();
            return ok(pad_listing(sn, pad));
        });
    }
    for (const auto& device : workstation.serial_devices()) {
        if (!device.controller) continue;
        const auto serial_number = device.port.serial_number.value_or("");
        const std::string prefix = "/sim/controllers/" + serial_number + "/";
        const auto controller_route = [&](std::string action, auto handle) {
            route(http::verb::post, prefix + action,
                  [controller = device.controller, serial_number,
                   handle](const web::Exchange& exchange) {
                      return handle(exchange, serial_number, *controller);
                  });
        };
        // Each but the faults acts on the controller, and answers what it is then.
        const auto act = [](void (MotionController::*action)()) {
            return [action](const web::Exchange&, const std::string& sn,
                            MotionController& controller) {
                (controller.*action)();
                return ok(controller_listing(sn, controller));
            };
        };
        controller_route("faults", set_controller_faults);
        controller_route("position", place_axes);
        controller_route("button", act(&MotionController::press_button));
        controller_route("unplug", act(&MotionController::unplug));
        controller_route("replug", act(&MotionController::replug));
    }
}

}  // namespace app
