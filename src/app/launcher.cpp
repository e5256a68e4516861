#include "app/launcher.hpp"

#include <boost/asio/signal_set.hpp>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "app/browser_window.hpp"
#include "app/chrome_command.hpp"
#include "app/command_line.hpp"
#include "app/lvapp.hpp"
#include "app/packaging.hpp"
#include "app/scene_routes.hpp"
#include "app/simulated_mode.hpp"
#include "nvhw/cameras/camera_sdk.hpp"
#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"

namespace app {

namespace {

// The browser child inherits these; an existing value is kept.
void set_browser_environment_defaults() {
    for (const char* name :
         {"GOOGLE_API_KEY", "GOOGLE_DEFAULT_CLIENT_ID", "GOOGLE_DEFAULT_CLIENT_SECRET"}) {
        setenv(name, "no", /*overwrite=*/0);
    }
}

std::optional<std::filesystem::path> configure_service_logging(const LaunchOptions& options,
                                                               bool packaged) {
    nvhw::LoggingOptions logging;
    logging.level = options.debug ? nvhw::Level::DEBUG : nvhw::Level::INFO;
    logging.log_to_file = options.log_file.has_value() || packaged;
    logging.log_file_path = options.log_file;
    logging.log_file_name = "lv-service.log";
    logging.app_name = "LV-Service";
    try {
        return nvhw::configure_logging(logging);
    } catch (const nvhw::LogDirectoryError& error) {
        // Logged outside the service's hierarchy so it reaches the error output as it is.
        std::cerr << "Failed to configure log file: " << error.what() << std::endl;
        return std::nullopt;
    }
}

// The packaged Windows build shows a splash screen while it unpacks; this build has none.
void close_splash_screen() {}

// The moment serving ends, awaited on a condition variable rather than an atomic wait: a signal
// that reaches the waiting thread is then handled at once also under ThreadSanitizer, which
// holds signals back from a thread blocked in a raw futex call.
class ServingEnd {
public:
    void arrive() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        ended_changed_.wait(lock, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
};

}  // namespace

void serve(AppParts& parts, const std::vector<std::string>& chrome, bool headless) {
    auto& app = *parts.app;
    auto& server = app.server();
    ServingEnd serving_end;
    const auto end_serving = [&serving_end] { serving_end.arrive(); };
    boost::asio::signal_set signals(server.io(), SIGINT, SIGTERM);
    signals.async_wait([&end_serving](const boost::system::error_code& error, int) {
        if (!error) end_serving();
    });
    server.start();
    std::optional<BrowserWindow> window;
    if (!headless) {
        // Closing the window ends serving; the caller's shutdown sequence follows once the
        // server has stopped, so it never overlaps a route handler.
        window.emplace(chrome, end_serving);
        app.set_close_function([&window] { window->close(); });
        window->open();
    }
    serving_end.wait();
    signals.cancel();
    parts.sio->close();
    server.stop();
    server.wait();
    // The window goes with this frame (closing the browser); the shutdown sequence that
    // follows must not reach for it.
    app.set_close_function(nullptr);
}

int run_launcher(int argc, const char* const* argv) {
    const bool packaged = is_packaged();
    set_browser_environment_defaults();
    const LaunchOptions options = parse_command_line(argc, argv);

    const auto log_file = configure_service_logging(options, packaged);
    const auto logger = nvhw::get_logger("lvs.Lumivane");
    logger->set_level(options.debug ? nvhw::Level::DEBUG : nvhw::Level::INFO);
    if (log_file) {
        logger->info("Logging to file: {}", log_file->string());
    } else {
        logger->debug("File logging not enabled.");
    }

    // The simulated workstation's camera simulator must be in place before the SDK loads; it
    // outlives the application, whose routes use it.
    std::unique_ptr<sim::workstation::SimulatedWorkstation> workstation;
    if (options.simulate) {
        try {
            workstation = start_simulated_workstation(options.workstation);
        } catch (const sim::workstation::BadDescription& error) {
            std::cerr << "lv-service: error: " << error.what() << std::endl;
            return 2;
        }
    }
    nvhw::cameras::load_camera_sdk();

    ServeSettings settings;
    settings.address = options.headless ? "0.0.0.0" : "127.0.0.1";
    settings.port = options.port;
    settings.relay_port = options.relay_port;
    settings.allowed_origins = options.allowed_origins;
    settings.backend_url = options.backend_url.value_or(
        workstation ? workstation->backend().base_url() : std::string(DEFAULT_BACKEND_URL));
    auto parts = lvapp_factory(options.dev, options.fe_url, settings);
    if (workstation) register_scene_routes(*parts.app, *workstation);
    const auto chrome = get_chrome_path(options.port);
    close_splash_screen();

    try {
        serve(parts, chrome, options.headless);
    } catch (const std::exception& error) {
        parts.shutdown();
        logger->critical("Serving failed: {}", nvhw::describe(error));
        return EXIT_FAILURE;
    }
    parts.shutdown();
    return EXIT_SUCCESS;
}

}  // namespace app
