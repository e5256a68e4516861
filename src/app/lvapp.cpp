#include "app/lvapp.hpp"

#include <fmt/ranges.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "app/alignment_images.hpp"
#include "app/hardware_routes.hpp"
#include "app/lv_channel.hpp"
#include "app/lv_service.hpp"
#include "app/packaging.hpp"
#include "app/rfid_channel.hpp"
#include "app/service_pages.hpp"
#include "app/tagdeck_routes.hpp"
#include "nvhw/logging.hpp"

namespace app {

namespace {

// The cores this process may run on (all unless its affinity was narrowed, as by taskset).
int usable_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&cores));
}

web::ServerOptions server_options(const ServeSettings& settings, web::OriginPolicy origins,
                                  const std::filesystem::path& data_folder) {
    web::ServerOptions options;
    options.address = settings.address;
    options.port = settings.port;
    options.origins = std::move(origins);
    // With many clients at once, a third I/O thread answers about a fifth more requests
    // than two (bench/service/ping_bench.py); more threads than cores to run them only
    // take turns on them, which costs switches and stretches the slowest answers.
    options.io_threads = std::min(3, usable_cores());
    options.static_dir = data_folder / "static";
    options.on_error = [logger = nvhw::get_logger("lvs.app.api")](std::string_view failure) {
        logger->error("Unhandled failure in a request: {}", failure);
    };
    return options;
}

// The pages that may call the service: in dev mode any (the developer page opens front ends
// of its user's choosing), else the service's own, the front end's and those configured.
web::OriginPolicy allowed_origins(bool dev, const std::optional<std::string>& fe_url,
                                  const ServeSettings& settings) {
    if (dev) return {};
    const auto port = std::to_string(settings.port);
    auto origins = settings.allowed_origins;
    origins.push_back("http://127.0.0.1:" + port);
    origins.push_back("http://localhost:" + port);
    if (fe_url) {
        if (auto origin = web::origin_of_url(*fe_url)) origins.push_back(std::move(*origin));
    }
    return web::OriginPolicy(origins);
}

// Handshakes from the allowed origins only, the "session" cookie, the default heartbeat;
// its notes go to the API's logger.
sio::Options socketio_options(const web::OriginPolicy& origins) {
    sio::Options options;
    options.allow_request = [origins](const web::Request& request) {
        return origins.admits(request);
    };
    options.cookie = "session";
    options.log = [logger = nvhw::get_logger("lvs.app.api")](sio::LogLevel level,
                                                             std::string_view message) {
        switch (level) {
            case sio::LogLevel::debug:
                return logger->debug("{}", message);
            case sio::LogLevel::info:
                return logger->info("{}", message);
            case sio::LogLevel::warning:
                return logger->warning("{}", message);
            case sio::LogLevel::error:
                return logger->error("{}", message);
        }
    };
    return options;
}

// The tag-board relay on the loopback address, started, for the pages of the allowed origins;
// none when it cannot be.
std::shared_ptr<rfid::tagdeck::SocketProxyServer> start_relay(const ServeSettings& settings,
                                                              const web::OriginPolicy& origins,
                                                              const nvhw::LoggerBase& logger) {
    try {
        rfid::tagdeck::RelaySettings relay_settings;
        relay_settings.bind_port = settings.relay_port;
        relay_settings.upstream_port = settings.board_port;
        relay_settings.allows_origin = [origins](std::string_view origin) {
            return origins.allows(origin);
        };
        auto relay = std::make_shared<rfid::tagdeck::SocketProxyServer>(
            std::nullopt, nvhw::get_logger("lvs.app.api"), relay_settings);
        relay->start();
        return relay;
    } catch (const std::exception& failure) {
        logger.error("Failed to start websocket proxy server on port {}: {}", settings.relay_port,
                     failure.what());
        return nullptr;
    }
}

}  // namespace

LVApp::LVApp(const ServeSettings& settings, web::OriginPolicy origins,
             std::filesystem::path data_folder)
    : templates_(data_folder / "templates"),
      static_(data_folder / "static"),
      server_(server_options(settings, std::move(origins), data_folder)) {}

void LVApp::on_shutdown(std::function<void()> step) {
    std::lock_guard lock(steps_mutex_);
    shutdown_steps_.push_back(std::move(step));
}

void LVApp::set_close_function(std::function<void()> close) {
    std::lock_guard lock(steps_mutex_);
    close_ = std::move(close);
}

void LVApp::shutdown() {
    nvhw::get_logger("lvs.app.api")->info("Shutting down");
    std::vector<std::function<void()>> steps;
    std::function<void()> close;
    {
        std::lock_guard lock(steps_mutex_);
        steps = shutdown_steps_;
        close = close_;
    }
    for (const auto& step : steps) step();
    if (close) close();
}

AppParts lvapp_factory(bool dev, std::optional<std::string> fe_url, const ServeSettings& settings) {
    const auto origins = allowed_origins(dev, fe_url, settings);
    const auto logger = nvhw::get_logger("lvs.app.api");
    if (origins.allows_any()) {
        logger->debug("Pages of any origin may call the service");
    } else {
        logger->debug("Pages of these origins may call the service: {}",
                      fmt::join(origins.origins(), ", "));
    }
    auto app = std::make_unique<LVApp>(settings, origins, data_folder());
    auto sio = std::make_shared<sio::Server>(app->server(), socketio_options(origins));
    app->server().mount("/socket.io/", sio);
    if (fe_url && !fe_url->empty()) app->FE_URL = std::move(fe_url);
    app->GUI_DEV = dev;
    app->BACKEND_URL = settings.backend_url;

    const auto relay = start_relay(settings, origins, *logger);

    const auto lv_channel = LVChannel::install(sio);
    const auto rfid_channel = RfidChannel::install(sio);
    register_service_pages(*app);
    register_alignment_images(*app);
    register_hardware_routes(*app, lv_channel, rfid_channel);
    register_tagdeck_routes(
        *app, relay, std::make_shared<rfid::tagdeck::UpstreamDiscovery>(settings.board_search),
        settings.board_port);
    app->on_shutdown([] { LVService::instance()->stop(); });
    app->on_shutdown([lv_channel] { lv_channel->cleanup_all_clients(); });
    app->on_shutdown([rfid_channel] { rfid_channel->cleanup_all_clients(); });
    app->on_shutdown([relay] {
        if (relay) relay->stop();
    });

    auto shutdown = [app = app.get()] { app->shutdown(); };
    return {std::move(app), std::move(sio), std::move(shutdown)};
}

}  // namespace app
