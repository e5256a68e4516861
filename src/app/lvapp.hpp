#pragma once
// The web application: its HTTP server, settings, and the shutdown sequence that
// every part of the service joins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/version.hpp"
#include "rfid/tagdeck/upstream_discovery.hpp"
#include "sio/server.hpp"
#include "web/server.hpp"

namespace app {

struct ServeSettings {
    std::string address = "0.0.0.0";
    std::uint16_t port = 5000;
    std::uint16_t relay_port = 8081;
    // The tag board's WebSocket port, which the relay connects to.
    std::uint16_t board_port = 8081;
    // Where the search for the tag board looks: the workstation's subnet by default.
    rfid::tagdeck::SearchArea board_search;
    // Backend base URL of the hardware scans that name none; ends with "/".
    std::string backend_url{DEFAULT_BACKEND_URL};
    // Origins whose pages may call the service besides its own (http://127.0.0.1:<port>,
    // http://localhost:<port>) and the front-end URL's; with dev mode, every origin may.
    std::vector<std::string> allowed_origins;
};

class LVApp {
  public:
    LVApp(const ServeSettings& settings, web::OriginPolicy origins,
          std::filesystem::path data_folder);

    web::Server& server() { return server_; }
    const std::filesystem::path& templates_folder() const { return templates_; }
    const std::filesystem::path& static_folder() const { return static_; }

    std::optional<std::string> FE_URL;
    bool GUI_DEV = false;
    std::string BACKEND_URL{DEFAULT_BACKEND_URL};

    // Adds a step to the shutdown sequence; steps run in the order they were added.
    void on_shutdown(std::function<void()> step);
    // Runs every shutdown step, then the close function. Repeatable.
    void shutdown();
    // Set by the window launcher: closes the window and ends serving.
    void set_close_function(std::function<void()> close);

  private:
    std::filesystem::path templates_;
    std::filesystem::path static_;
    web::Server server_;
    std::mutex steps_mutex_;
    std::vector<std::function<void()>> shutdown_steps_;
    std::function<void()> close_;
};

struct AppParts {
    std::unique_ptr<LVApp> app;
    // Mounted at "/socket.io/"; close it before the web server stops.
    std::shared_ptr<sio::Server> sio;
    std::function<void()> shutdown;
};

// Builds the application and its Socket.IO server with every route and channel registered;
// serving starts later, the tag-board relay already runs. The shutdown sequence stops every
// unit, cleans up every /lv and /rfid client, then stops the relay.
AppParts lvapp_factory(bool dev = false, std::optional<std::string> fe_url = std::nullopt,
                       const ServeSettings& settings = {});

}  // namespace app
