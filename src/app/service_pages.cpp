#include "app/service_pages.hpp"

#include <fstream>
#include <sstream>

#include "app/default_browser.hpp"
#include "app/lvapp.hpp"
#include "app/version.hpp"
#include "nvhw/logging.hpp"
#include "web/files.hpp"

namespace app {

namespace http = web::http;

namespace {

web::Response logs(const nvhw::Logger& api_logger) {
    const auto files = nvhw::log_files_reaching(api_logger);
    api_logger.info("Attempting to send logs");
    std::string text;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            if (!std::filesystem::exists(file)) continue;
            return web::json_response(
                http::status::internal_server_error,
                {{"message", "Error reading " + file.string() + ": " + std::strerror(errno)}});
        }
        std::ostringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return web::text_response(http::status::ok, std::move(text), "text/plain");
}

}  // namespace

void register_service_pages(LVApp& app) {
    auto& server = app.server();
    const auto api_logger = nvhw::get_logger("lvs.app.api");

    server.route(http::verb::get, "/", [&app](const web::Exchange&) {
        return web::redirect(app.FE_URL && !app.GUI_DEV ? *app.FE_URL : "/dev");
    });
    server.route(
        http::verb::get, "/debug",
        [&app](const web::Exchange&) {
            return web::page_response(app.templates_folder(), "debug_ui.html");
        },
        web::Dispatch::io);
    server.route(
        http::verb::get, "/dev",
        [&app](const web::Exchange&) {
            return web::page_response(app.templates_folder(), "dev_ui.html");
        },
        web::Dispatch::io);
    server.route(http::verb::post, "/open_frontend", [&app, api_logger](const web::Exchange&) {
        if (!app.FE_URL) return web::json_response(http::status::bad_request, {{"ok", false}});
        if (!open_in_default_browser(*app.FE_URL)) {
            api_logger->warning("No browser could be started for {}", *app.FE_URL);
        }
        return web::json_response(http::status::ok, {{"ok", true}});
    });
    server.route(http::verb::post, "/shutdown", [&app](const web::Exchange&) {
        app.shutdown();
        return web::empty_response(http::status::ok);
    });
    // The official browser client, for the service's own pages (copied in by scripts/setup).
    server.route(
        http::verb::get, "/socket.io/socket.io.min.js",
        [&app](const web::Exchange&) {
            return web::file_response(app.static_folder(),
                                      "vendor/socket.io-client/socket.io.min.js");
        },
        web::Dispatch::io);
    server.route(
        http::verb::get, "/api/ping",
        // The answer never changes, so its JSON is written once.
        [body = nlohmann::ordered_json{{"version", SERVICE_VERSION}}.dump()](const web::Exchange&) {
            return web::text_response(http::status::ok, body, "application/json");
        },
        web::Dispatch::io);
    server.route(http::verb::get, "/logs",
                 [api_logger](const web::Exchange&) { return logs(*api_logger); });
}

}  // namespace app
