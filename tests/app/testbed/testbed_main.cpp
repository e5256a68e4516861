// The real application (factory, routes, /lv channel, server) with the KTEST unit model on a
// simulated workstation: the camera "SIMTEST0001" and a stand-in backend on loopback as its
// default backend:
//
//   lv-service-testbed --port N [--frame-interval-ms M] [--quellmark]
//
// The backend forms KTEST-0001 and KTEST-0002 (streaming) and KTEST-0003 (no stream) from the
// camera. With --quellmark the workstation is the built-in one instead: the Quellmark camera
// "SIMQM0001" (800 x 600), from which the backend forms the unit K47310-0001. The scene routes
// under /sim/ control the cameras and the backend. Logs go to standard error at debug level.
// Control routes for the tests:
//   GET  /testbed/units                the status record of every unit the service holds
//   POST /testbed/fail?unit=SN         that unit's next loop step fails (it goes to ERROR)
//   POST /testbed/build_units          builds the units of the body's entries without booting
//   GET  /testbed/exposure?unit=SN     {"exposure": that Quellmark unit's camera ExposureTime}
// Ends on SIGTERM or SIGINT, running the shutdown sequence.

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/launcher.hpp"
#include "app/lv_service.hpp"
#include "app/lvapp.hpp"
#include "app/scene_routes.hpp"
#include "lv/ql/k47310.hpp"
#include "nvhw/cameras/camera_sdk.hpp"
#include "nvhw/logging.hpp"
#include "sim/workstation/simulated_workstation.hpp"
#include "testbed/frame_unit.hpp"

namespace {

namespace http = web::http;

constexpr const char* KTEST_CAMERA = "SIMTEST0001";

// The KTEST units share one camera, which a description gives to a single unit; the backend
// gets the testbed's own table, whose entries carry the frame unit's hardware fields.
sim::workstation::Description ktest_description() {
    return {
        .units = {{.serial_number = "KTEST-0001", .cameras = {{.serial_number = KTEST_CAMERA}}}}};
}

sim::backend::UnitTable unit_table(int frame_interval_ms) {
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    for (const char* serial_number : {"KTEST-0001", "KTEST-0002", "KTEST-0003"}) {
        units.push_back({{"serial_number", serial_number},
                         {"hardware",
                          {{"cameras_sn", {KTEST_CAMERA}},
                           {"serials_sn", nlohmann::ordered_json::array()},
                           {"exposure", 10000},
                           {"frame_interval_ms", frame_interval_ms},
                           {"frames", std::string(serial_number) != "KTEST-0003"}}}});
    }
    return sim::backend::UnitTable(std::move(units));
}

void add_control_routes(web::Server& server) {
    server.route(http::verb::get, "/testbed/units", [](const web::Exchange&) {
        const auto service = app::LVService::instance();
        nvhw::Json units = nvhw::Json::object();
        for (const auto& serial_number : service->units()) {
            units[serial_number] = (*service)[serial_number]->status();
        }
        return web::json_response(http::status::ok, units);
    });
    server.route(http::verb::post, "/testbed/fail", [](const web::Exchange& exchange) {
        const auto unit = std::dynamic_pointer_cast<testbed::FrameTestUnit>(
            (*app::LVService::instance())[exchange.query_value("unit")]);
        if (!unit) throw std::invalid_argument("not a KTEST unit");
        unit->fail_next_step();
        return web::empty_response(http::status::ok);
    });
    server.route(http::verb::post, "/testbed/build_units", [](const web::Exchange& exchange) {
        nvhw::Json entries = nvhw::Json::parse(exchange.request().body());
        app::LVService::instance()->build_units(entries);
        return web::empty_response(http::status::ok);
    });
    server.route(http::verb::get, "/testbed/exposure", [](const web::Exchange& exchange) {
        const auto unit = std::dynamic_pointer_cast<lv::ql::K47310>(
            (*app::LVService::instance())[exchange.query_value("unit")]);
        if (!unit) throw std::invalid_argument("not a Quellmark unit");
        return web::json_response(
            http::status::ok, {{"exposure", unit->camera().feature("ExposureTime").get<double>()}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    int frame_interval_ms = 33;
    bool quellmark = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--quellmark") {
            quellmark = true;
            continue;
        }
        if (i + 1 == argc) {
            std::cerr << "option " << flag << " needs a value\n";
            return 2;
        }
        if (flag == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (flag == "--frame-interval-ms") {
            frame_interval_ms = std::stoi(argv[++i]);
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    if (port == 0) {
        std::cerr << "usage: lv-service-testbed --port N [--frame-interval-ms M] [--quellmark]\n";
        return 2;
    }

    nvhw::LoggingOptions logging;
    logging.level = nvhw::Level::DEBUG;
    nvhw::configure_logging(logging);
    // In place before the camera SDK loads; outlives the application, whose routes use it.
    sim::workstation::SimulatedWorkstation workstation(
        quellmark ? sim::workstation::default_description() : ktest_description());
    if (!quellmark) workstation.backend().set_units(unit_table(frame_interval_ms));
    nvhw::cameras::load_camera_sdk();

    app::ServeSettings settings;
    settings.address = "127.0.0.1";
    settings.port = port;
    settings.backend_url = workstation.backend().base_url();
    auto parts = app::lvapp_factory(false, std::nullopt, settings);
    add_control_routes(parts.app->server());
    app::register_scene_routes(*parts.app, workstation, settings.relay_port);
    app::serve(parts, {}, /*headless=*/true);
    parts.shutdown();
    return EXIT_SUCCESS;
}
