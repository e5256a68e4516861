#include "app/hardware_routes.hpp"

#include <string>

#include "app/auth_token.hpp"
#include "app/hardware_scan.hpp"
#include "app/json_body.hpp"
#include "app/lv_channel.hpp"
#include "app/lv_service.hpp"
#include "app/lvapp.hpp"
#include "app/rfid_channel.hpp"
#include "lv/records.hpp"

namespace app {

namespace http = web::http;

namespace {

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
    server.route_deferred(
        http::verb::get, "/scan_hardware",
        [scans = std::make_shared<HardwareScans>(server, app.BACKEND_URL, rfid_channel)](
            std::shared_ptr<web::Exchange> exchange) { scans->request(std::move(exchange)); },
        web::Dispatch::serial, web::Effect::acts);
    server.route(http::verb::post, "/action", with_body<lv::ActionRequest>(trigger_action));
    server.route(http::verb::post, "/cancel",
                 with_body<lv::CancelRequest>([](const web::Exchange&, lv::CancelRequest request) {
                     return cancel_action(request);
                 }));
    server.route(http::verb::get, "/status", [](const web::Exchange&) { return get_status(); });
}

}  // namespace app
