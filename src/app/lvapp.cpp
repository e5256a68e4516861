#include "app/lvapp.hpp"

#include "app/hardware_routes.hpp"
#include "app/lv_channel.hpp"
#include "app/lv_service.hpp"
#include "app/packaging.hpp"
#include "app/service_pages.hpp"
#include "nvhw/logging.hpp"

namespace app {

namespace {

web::ServerOptions server_options(const ServeSettings& settings,
                                  const std::filesystem::path& data_folder) {
    web::ServerOptions options;
    options.address = settings.address;
    options.port = settings.port;
    // With many clients at once, a third I/O thread answers about a fifth more requests
    // than two (bench/service/ping_bench.py).
    options.io_threads = 3;
    options.static_dir = data_folder / "static";
    options.on_error = [logger = nvhw::get_logger("lvs.app.api")](std::string_view failure) {
        logger->error("Unhandled failure in a request: {}", failure);
    };
    return options;
}

// Any origin, the "session" cookie, the default heartbeat; its notes go to the API's logger.
sio::Options socketio_options() {
    sio::Options options;
    options.allowed_origins = {};
    options.cookie = "session";
    options.log = [logger = nvhw::get_logger("lvs.app.api")](sio::LogLevel level,
                                                             std::string_view message) {
        switch (level) {
            case sio::LogLevel::debug: return logger->debug("{}", message);
            case sio::LogLevel::info: return logger->info("{}", message);
            case sio::LogLevel::warning: return logger->warning("{}", message);
            case sio::LogLevel::error: return logger->error("{}", message);
        }
    };
    return options;
}

}  // namespace

LVApp::LVApp(const ServeSettings& settings, std::filesystem::path data_folder)
    : templates_(data_folder / "templates"),
      static_(data_folder / "static"),
      server_(server_options(settings, data_folder)) {}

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
    auto app = std::make_unique<LVApp>(settings, data_folder());
    auto sio = std::make_shared<sio::Server>(app->server(), socketio_options());
    app->server().mount("/socket.io/", sio);
    if (fe_url && !fe_url->empty()) app->FE_URL = std::move(fe_url);
    app->GUI_DEV = dev;
    app->BACKEND_URL = settings.backend_url;

    const auto lv_channel = LVChannel::install(sio);
    register_service_pages(*app);
    register_hardware_routes(*app);
    app->on_shutdown([] { LVService::instance()->stop(); });
    app->on_shutdown([lv_channel] { lv_channel->cleanup_all_clients(); });

    auto shutdown = [app = app.get()] { app->shutdown(); };
    return {std::move(app), std::move(sio), std::move(shutdown)};
}

}  // namespace app
