#include "app/hardware_routes.hpp"

#include <functional>
#include <string>
#include <vector>

#include "app/auth_token.hpp"
#include "app/json_body.hpp"
#include "app/lv_channel.hpp"
#include "app/lv_service.hpp"
#include "app/lvapp.hpp"
#include "app/rfid_channel.hpp"
#include "lv/records.hpp"
#include "nvhw/logging.hpp"
#include "nvhw/units/backend_lookup.hpp"

namespace app {

namespace http = web::http;

namespace {

constexpr nvhw::NVUnit::Seconds BOOT_DELAY{0.1};

nvhw::Json error_record(std::string_view serial_number, std::string_view error_message) {
    return {{"model", ""},
            {"serial_number", serial_number},
            {"status", "error"},
            {"error_message", error_message},
            {"action_data", nullptr}};
}

web::Response answer(int status_code, const nvhw::Json& body) {
    return web::json_response(static_cast<http::status>(status_code), body);
}

// The selected unit when it is the one named; null otherwise.
std::shared_ptr<nvhw::NVUnit> selected_unit_named(const LVService& service,
                                                  const std::string& serial_number) {
    auto unit = service.active_lv_unit();
    return unit && unit->serial_number() == serial_number ? unit : nullptr;
}

// Units in ERROR or SHUTDOWN are stopped and dropped, so that the scan can build them anew.
void remove_failed_units(LVService& service) {
    const std::vector<std::string> snapshot(service.units().begin(), service.units().end());
    for (const auto& serial_number : snapshot) {
        const auto unit = service[serial_number];
        const auto& state = unit->current_state().name;
        if (state == "ERROR" || state == "SHUTDOWN") {
            unit->stop();
            service.remove(serial_number);
        }
    }
}

web::Response rebuild_units(const web::Exchange& exchange, const std::string& default_backend_url) {
    const auto service = LVService::instance();
    remove_failed_units(*service);
    const std::string token = get_auth_token(exchange.request());
    std::string url = exchange.query_value("backend_url");
    if (url.empty()) url = default_backend_url;
    service->scan_hardware();
    try {
        service->build_units_from_backend(token, url);
    } catch (const nvhw::BackendLookupError& error) {  // the units stay as they were
        return answer(500, {{"detail", error.what()}});
    }
    service->boot_units(BOOT_DELAY);
    lv::ScanHardwareResponse response;
    response.units.assign(service->units().begin(), service->units().end());
    return web::json_response(http::status::ok, response.to_json());
}

// The /rfid clients follow the pad the scan leaves, also when it failed half-way.
web::Response scan_hardware(const web::Exchange& exchange, const std::string& default_backend_url,
                            RfidChannel& rfid_channel) {
    auto response = rebuild_units(exchange, default_backend_url);
    rfid_channel.units_changed();
    return response;
}

web::Response trigger_action(const web::Exchange& exchange, lv::ActionRequest request) {
    const auto unit = selected_unit_named(*LVService::instance(), request.serial_number);
    if (!unit) {
        return answer(400, error_record(request.serial_number, "Selected unit is not active"));
    }
    request.token = get_auth_token(exchange.request());
    const auto reply = unit->handle_action_request(request);
    return answer(reply.status_code, reply.body);
}

web::Response cancel_action(const lv::CancelRequest& request) {
    const auto unit = selected_unit_named(*LVService::instance(), request.serial_number);
    if (!unit) {
        auto refusal = error_record(request.serial_number, "Selected unit is not active");
        refusal.erase("action_data");
        return answer(400, refusal);
    }
    const auto reply = unit->cancel_action();
    return answer(reply.status_code, reply.body);
}

web::Response get_status() {
    const auto unit = LVService::instance()->active_lv_unit();
    if (!unit) return answer(404, error_record("", "No selected unit"));
    return web::json_response(http::status::ok, unit->status());
}

// The service goes with its units, selection and emitter; the next use builds a new one. The
// clients learn first that the selection has ended.
web::Response stop_hardware(LVChannel& lv_channel, RfidChannel& rfid_channel) {
    lv_channel.end_selection();
    rfid_channel.forget_pad();
    const bool stopped = LVService::instance()->stop();
    nvhw::Singleton::reset();
    return web::json_response(http::status::ok, {{"stopped", stopped ? 1 : 0}});
}

}  // namespace

void register_hardware_routes(LVApp& app, std::shared_ptr<LVChannel> lv_channel,
                              std::shared_ptr<RfidChannel> rfid_channel) {
    auto& server = app.server();
    server.route(http::verb::post, "/stop_hardware",
                 [lv_channel = std::move(lv_channel), rfid_channel](const web::Exchange&) {
                     return stop_hardware(*lv_channel, *rfid_channel);
                 });
    server.route(
        http::verb::get, "/scan_hardware",
        [url = app.BACKEND_URL, rfid_channel](const web::Exchange& exchange) {
            return scan_hardware(exchange, url, *rfid_channel);
        },
        web::Dispatch::serial, web::Effect::acts);
    server.route(http::verb::post, "/action", with_body<lv::ActionRequest>(trigger_action));
    server.route(http::verb::post, "/cancel",
                 with_body<lv::CancelRequest>([](const web::Exchange&, lv::CancelRequest request) {
                     return cancel_action(request);
                 }));
    server.route(http::verb::get, "/status", [](const web::Exchange&) { return get_status(); });
}

}  // namespace app
