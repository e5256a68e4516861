#include "app/lvapp.hpp"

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
    options.static_dir = data_folder / "static";
    options.on_error = [logger = nvhw::get_logger("lvs.app.api")](std::string_view failure) {
        logger->error("Unhandled failure in a request: {}", failure);
    };
    return options;
}

}  // namespace

LVApp::LVApp(const ServeSettings& settings, std::filesystem::path data_folder)
    : templates_(data_folder / "templates"), server_(server_options(settings, data_folder)) {}

void LVApp::on_shutdown(std::function<void()> step) {
    std::lock_guard lock(steps_mutex_);
    shutdown_steps_.push_back(std::move(step));
}

void LVApp::set_close_function(std::function<void()> close) {
    std::lock_guard lock(steps_mutex_);
    close_ = std::move(close);
}

void LVApp::shutdown() {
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
    if (fe_url && !fe_url->empty()) app->FE_URL = std::move(fe_url);
    app->GUI_DEV = dev;
    register_service_pages(*app);
    auto shutdown = [app = app.get()] { app->shutdown(); };
    return {std::move(app), std::move(shutdown)};
}

}  // namespace app
