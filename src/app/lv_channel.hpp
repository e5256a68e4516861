#pragma once
// The /lv Socket.IO channel: a client selects a unit there, receives its preview frames, its
// status and its action results, and sends the user's inputs.
//
// Handlers run one at a time on the serial executor. Each client that selected a unit has a
// preview task, a background thread of the Socket.IO server, that sends the selected unit's
// preview to every client until it is stopped or nothing is selected any more; the tasks take
// turns, so the clients get ten frames a second however many tasks run (in practice one task
// sends and the others stand by, asking twice a second). The selection is the
// service's, one for all clients: when it ends, every client is told.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/preview_encoder.hpp"
#include "app/preview_pacer.hpp"
#include "nvhw/logger.hpp"
#include "nvhw/units/unit.hpp"
#include "sio/server.hpp"

namespace app {

class ActiveUnitView;

class LVChannel : public std::enable_shared_from_this<LVChannel> {
  public:
    static constexpr std::chrono::milliseconds PREVIEW_PERIOD{100};
    // How long a preview task that found another task sending waits before asking again: every
    // wake-up costs, and with ten clients nine tasks would wake ten times a second for nothing.
    // A task that takes over when the sender ends (its client selecting again) asks at once.
    static constexpr std::chrono::milliseconds PREVIEW_STANDBY{500};
    // How long the clean-up of a client waits for its preview task.
    static constexpr std::chrono::milliseconds CLEANUP_JOIN{1000};

    // Registers the handlers of the namespace "/lv" on `server`, which must outlive the
    // clean-ups.
    static std::shared_ptr<LVChannel> install(const std::shared_ptr<sio::Server>& server);

    // Emits the event with its payload to every client of /lv; safe from any thread, and
    // harmless once the server is gone.
    nvhw::StatusEmitter status_emitter() const;
    // Stops and forgets every client's preview task; repeatable.
    void cleanup_all_clients();
    // Deselects the service's unit and, when a unit was selected, tells every client with
    // "unit_deselected"; false when nothing was selected.
    bool end_selection();

  private:
    struct ClientRecord {
        std::string unit;
        sio::BackgroundTask preview_thread;  // its stop signal is the task's own
    };

    explicit LVChannel(const std::shared_ptr<sio::Server>& server);
    void register_handlers(sio::Namespace& lv);

    void lv_connect(const sio::SocketPtr& socket);
    void lv_disconnect(const sio::SocketPtr& socket);
    void lv_select_unit(const sio::SocketPtr& socket, const sio::Json& data);
    void lv_deselect_unit(const sio::SocketPtr& socket);
    void lv_user_input(const sio::SocketPtr& socket, const sio::Json& data);

    void _cleanup_client(const std::string& sid);
    sio::BackgroundTask start_preview_task(std::shared_ptr<const ActiveUnitView> view);

    const std::weak_ptr<sio::Server> server_;
    std::weak_ptr<sio::Namespace> lv_;
    const std::shared_ptr<PreviewPacer> pacer_ = std::make_shared<PreviewPacer>(PREVIEW_PERIOD);
    const std::shared_ptr<PreviewEncoder> encoder_ = std::make_shared<PreviewEncoder>();
    const std::shared_ptr<nvhw::Logger> logger_;

    std::mutex clients_mutex_;  // the shutdown sequence may run outside the serial executor
    std::map<std::string, ClientRecord> CLIENTS;  // by the client's sid
};

}  // namespace app
