#include "app/hardware_scan.hpp"

#include <optional>
#include <vector>

#include "app/auth_token.hpp"
#include "app/lv_service.hpp"
#include "app/rfid_channel.hpp"
#include "lv/records.hpp"
#include "nvhw/units/backend_lookup.hpp"

namespace app {

namespace asio = boost::asio;
namespace http = web::http;

namespace {

constexpr nvhw::NVUnit::Seconds BOOT_DELAY{0.1};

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

web::Response lookup_failed(std::string_view reason) {
    return web::json_response(http::status::internal_server_error, {{"detail", reason}});
}

// The units of the lookup's entries, built and started; the units stay as they were when the
// entries are refused.
web::Response build_and_boot(nvhw::Json& units) {
    const auto service = LVService::instance();
    try {
        service->build_units_from_lookup(units);
    } catch (const nvhw::BackendLookupError& error) {
        return lookup_failed(error.what());
    }
    service->boot_units(BOOT_DELAY);
    lv::ScanHardwareResponse response;
    response.units.assign(service->units().begin(), service->units().end());
    return web::json_response(http::status::ok, response.to_json());
}

}  // namespace

HardwareScans::HardwareScans(web::Server& server, std::string default_backend_url,
                             std::shared_ptr<RfidChannel> rfid_channel)
    : server_(server),
      default_backend_url_(std::move(default_backend_url)),
      rfid_channel_(std::move(rfid_channel)) {}

void HardwareScans::request(std::shared_ptr<web::Exchange> exchange) {
    if (running_) return waiting_.push_back(std::move(exchange));
    start(std::move(exchange));
}

void HardwareScans::start(std::shared_ptr<web::Exchange> exchange) {
    running_ = true;
    std::optional<nvhw::UnitLookup> lookup;
    std::shared_ptr<nvhw::LoggerBase> logger;
    try {
        const auto service = LVService::instance();
        remove_failed_units(*service);
        const std::string token = get_auth_token(exchange->request());
        std::string url = exchange->query_value("backend_url");
        if (url.empty()) url = default_backend_url_;
        service->scan_hardware();
        lookup = service->unit_lookup(token, url);
        logger = service->logger;
    } catch (...) {
        // The server answers and reports what this step did not handle.
        rfid_channel_->units_changed();
        next();
        throw;
    }
    asio::post(server_.blocking_executor(), [self = shared_from_this(), exchange, logger,
                                             lookup = std::move(*lookup)] {
        std::function<web::Response()> build;
        try {
            build = [units = lookup.fetch()]() mutable { return build_and_boot(units); };
        } catch (const nvhw::BackendLookupError& error) {
            build = [reason = std::string(error.what())] { return lookup_failed(reason); };
        } catch (const std::exception& error) {
            logger->error("Backend unit lookup failed: {}", error.what());
            build = [] { return web::error_page(http::status::internal_server_error); };
        }
        asio::post(self->server_.serial_executor(),
                   [self, exchange, build = std::move(build)] { self->finish(exchange, build); });
    });
}

void HardwareScans::finish(const std::shared_ptr<web::Exchange>& exchange,
                           const std::function<web::Response()>& build) {
    auto response = web::error_page(http::status::internal_server_error);
    try {
        response = build();
    } catch (const std::exception& error) {
        LVService::instance()->logger->error("Building the scanned units failed: {}", error.what());
    }
    exchange->respond(std::move(response));
    // The /rfid clients follow the pad the scan leaves, also when it failed half-way.
    rfid_channel_->units_changed();
    next();
}

void HardwareScans::next() {
    if (waiting_.empty()) {
        running_ = false;
        return;
    }
    auto exchange = std::move(waiting_.front());
    waiting_.pop_front();
    asio::post(server_.serial_executor(),
               [self = shared_from_this(), exchange = std::move(exchange)]() mutable {
                   self->start(std::move(exchange));
               });
}

}  // namespace app
