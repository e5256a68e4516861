#pragma once
// The /rfid Socket.IO channel: the browsers that show the tags on the Tagplate pad.
//
// A client can connect only while the service holds a pad. The pad is active, so scanning,
// while at least one client is connected. Each client has a tag-scan task, a background thread
// of the Socket.IO server, that reads the pad's tag set every half second and sends it to its
// own client whenever it differs from what that client was last sent; the task ends when its
// client disconnects. Handlers run one at a time on the serial executor; the tasks read the
// pad through a slot of their own and never touch the service.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "nvhw/logger.hpp"
#include "nvhw/shared_slot.hpp"
#include "rfid/tagplate/tagplate_unit.hpp"
#include "sio/server.hpp"

namespace app {

class RfidChannel : public std::enable_shared_from_this<RfidChannel> {
  public:
    static constexpr std::chrono::milliseconds SCAN_PERIOD{500};
    // How long the clean-up of a client waits for its task.
    static constexpr std::chrono::milliseconds CLEANUP_JOIN{1000};

    // Registers the handlers of the namespace "/rfid" on `server`.
    static std::shared_ptr<RfidChannel> install(const std::shared_ptr<sio::Server>& server);

    // After the service's units changed: the tasks follow the service's pad from now on, which
    // is activated while clients are connected; without one they send nothing.
    void units_changed();
    // The service is dropped: the tasks let go of its pad.
    void forget_pad() { pad_->store(nullptr); }
    // Stops and forgets every client's task; repeatable.
    void cleanup_all_clients();

  private:
    explicit RfidChannel(const std::shared_ptr<sio::Server>& server);
    void register_handlers(sio::Namespace& rfid);

    void rfid_connect(const sio::SocketPtr& socket);
    void rfid_disconnect(const sio::SocketPtr& socket);

    sio::BackgroundTask start_tag_scan_task(const sio::SocketPtr& socket);
    void _cleanup_client(const std::string& sid);
    bool has_clients();

    const std::weak_ptr<sio::Server> server_;
    const std::shared_ptr<nvhw::SharedSlot<rfid::TagplateUnit>> pad_ =
        std::make_shared<nvhw::SharedSlot<rfid::TagplateUnit>>();
    const std::shared_ptr<nvhw::Logger> logger_;

    std::mutex clients_mutex_;  // the shutdown sequence may run outside the serial executor
    std::map<std::string, sio::BackgroundTask> CLIENTS;  // tag-scan tasks by the client's sid
};

}  // namespace app
