#include "app/launcher.hpp"

#include <fmt/format.h>

#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/browser_window.hpp"
#include "app/chrome_command.hpp"
#include "app/command_line.hpp"
#include "app/lvapp.hpp"
#include "app/packaging.hpp"
#include "app/port_in_use.hpp"
#include "app/scene_routes.hpp"
#include "app/simulated_mode.hpp"
#include "genicam/backend.hpp"
#include "gx/device_manager.hpp"
#include "lv/tw/alignment_output.hpp"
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
    } catch (const std::runtime_error& error) {
        // The log directory cannot be created or the file cannot be opened. Said outside the
        // service's hierarchy so it reaches the error output as it is; the console goes on.
        std::cerr << "Failed to configure log file: " << error.what() << std::endl;
        logging.log_to_file = false;
        return nvhw::configure_logging(logging);
    }
}

// Why serving could not start or went on no longer, in words that say what to do.
std::string describe_serving_failure(const std::exception& error, std::uint16_t port) {
    if (is_port_in_use(error)) return port_in_use_message(port, "--port");
    if (dynamic_cast<const BrowserStartError*>(&error)) {
        return fmt::format(
            "The browser window could not be opened ({}); install Chromium, or start with "
            "--headless to serve without a window.",
            error.what());
    }
    return "Serving failed: " + nvhw::describe(error);
}

// One line a camera: serial number, vendor and model, tab-separated. With the camera SDK
// absent, its warning lines and exit code 1.
int list_cameras() {
    if (!nvhw::cameras::load_camera_sdk().available()) return EXIT_FAILURE;
    for (const auto& camera : gx::DeviceManager().update_all_device_list())
        std::cout << camera.sn << '\t' << camera.vendor_name << '\t' << camera.model_name << '\n';
    std::cout << std::flush;
    return EXIT_SUCCESS;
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

// Ends serving: no route handler, and so no call of the close function, runs after it.
void stop_serving(AppParts& parts, boost::asio::signal_set& signals) {
    signals.cancel();
    parts.sio->close();
    parts.app->server().stop();
    parts.app->server().wait();
    parts.app->set_close_function(nullptr);
}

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
    // Serving stops before the window goes, whichever way this function is left, so the close
    // function never outlives the window it reaches for.
    std::optional<BrowserWindow> window;
    try {
        if (headless) {
            nvhw::get_logger("lvs.Lumivane")
                ->info(
                    "Serving on http://127.0.0.1:{0} (API); open http://127.0.0.1:{0}/debug "
                    "for the debug console",
                    server.port());
        } else {
            // Closing the window ends serving; the caller's shutdown sequence follows once the
            // server has stopped, so it never overlaps a route handler.
            window.emplace(chrome, end_serving);
            app.set_close_function([&window] { window->close(); });
            window->open();
        }
        serving_end.wait();
    } catch (...) {
        stop_serving(parts, signals);
        throw;
    }
    stop_serving(parts, signals);
}

int run_launcher(int argc, const char* const* argv) {
    // A write to a closed pipe (an error output whose reader has gone) fails instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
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
    // A packaged build keeps its alignment artefacts in its state directory too.
    if (packaged) {
        lv::tw::set_alignment_output_directory(lv::tw::packaged_alignment_output_directory());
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
    if (options.camera_backend == "genicam") {
        // Aravis and GLib are opened by the first camera scan, so a workstation without
        // GenICam cameras never loads them; when they cannot be opened, that scan reports
        // the camera SDK absent.
        gx::use_backend(std::make_shared<genicam::Backend>());
    } else {
        nvhw::cameras::load_camera_sdk();
    }
    if (options.list_cameras) return list_cameras();

    ServeSettings settings;
    settings.address = options.headless ? "0.0.0.0" : "127.0.0.1";
    settings.port = options.port;
    settings.relay_port = options.relay_port;
    settings.board_port = options.board_port;
    settings.allowed_origins = options.allowed_origins;
    settings.backend_url = options.backend_url.value_or(
        workstation ? workstation->backend().base_url() : std::string(DEFAULT_BACKEND_URL));
    if (workstation) start_simulated_tag_board(*workstation, settings);
    auto parts = lvapp_factory(options.dev, options.fe_url, settings);
    if (workstation) register_scene_routes(*parts.app, *workstation, settings.relay_port);
    const auto chrome = get_chrome_path(options.port);
    close_splash_screen();

    std::optional<std::string> failure;
    try {
        serve(parts, chrome, options.headless);
    } catch (const std::exception& error) {
        failure = describe_serving_failure(error, options.port);
    }
    parts.shutdown();
    if (!failure) return EXIT_SUCCESS;
    logger->critical("{}", *failure);
    return EXIT_FAILURE;
}

}  // namespace app
