#include "app/rfid_channel.hpp"

#include "app/lv_service.hpp"
#include "nvhw/logging.hpp"
#include "sio/errors.hpp"

namespace app {
namespace {

sio::Json scan_message(const rfid::TagplateUnit::TagSet& tags) {
    return {{"type", "tags_changed"}, {"tags", sio::Json(tags)}, {"count", tags.size()}};
}

// Sends the pad's tag set to the client whenever it differs from the last one sent. A pad that
// a hardware scan just built has not read its tags yet: its empty set would be no change.
void _pad_scan_loop(std::stop_token stop, const sio::SocketPtr& socket,
                    const nvhw::SharedSlot<rfid::TagplateUnit>& pad) {
    rfid::TagplateUnit::TagSet sent;
    while (!stop.stop_requested()) {
        if (const auto unit = pad.load(); unit && unit->active() && unit->has_read_pad()) {
            if (auto tags = unit->current_tags(); tags != sent) {
                sent = std::move(tags);
                socket->emit("scan", scan_message(sent));
            }
        }
        sio::sleep_for(stop, RfidChannel::SCAN_PERIOD);
    }
}

}  // namespace

std::shared_ptr<RfidChannel> RfidChannel::install(const std::shared_ptr<sio::Server>& server) {
    std::shared_ptr<RfidChannel> channel(new RfidChannel(server));
    channel->register_handlers(server->of("/rfid"));
    return channel;
}

RfidChannel::RfidChannel(const std::shared_ptr<sio::Server>& server)
    : server_(server), logger_(nvhw::get_logger("lvs.app.api")) {}

void RfidChannel::register_handlers(sio::Namespace& rfid) {
    const std::weak_ptr<RfidChannel> weak = weak_from_this();
    rfid.on_connect([weak](const sio::SocketPtr& socket, const sio::Json&) {
        if (const auto channel = weak.lock()) channel->rfid_connect(socket);
    });
    rfid.on_disconnect([weak](const sio::SocketPtr& socket, const std::string&) {
        if (const auto channel = weak.lock()) channel->rfid_disconnect(socket);
    });
}

void RfidChannel::rfid_connect(const sio::SocketPtr& socket) {
    const auto unit = LVService::instance()->get_tagplate_unit<rfid::TagplateUnit>();
    if (!unit) throw sio::ConnectionRefused("Tagplate unit not found");
    logger_->info("/rfid connected sid={}", socket->sid());
    pad_->store(unit);
    unit->activate();
    auto task = start_tag_scan_task(socket);
    const std::lock_guard lock(clients_mutex_);
    CLIENTS[socket->sid()] = std::move(task);
}

void RfidChannel::rfid_disconnect(const sio::SocketPtr& socket) {
    logger_->info("/rfid disconnected sid={}", socket->sid());
    _cleanup_client(socket->sid());
    if (has_clients()) return;
    const auto unit = LVService::instance()->get_tagplate_unit<rfid::TagplateUnit>();
    if (unit && unit->active()) unit->deactivate();
}

void RfidChannel::units_changed() {
    if (!has_clients()) return forget_pad();
    const auto unit = LVService::instance()->get_tagplate_unit<rfid::TagplateUnit>();
    if (unit) unit->activate();
    pad_->store(unit);
}

sio::BackgroundTask RfidChannel::start_tag_scan_task(const sio::SocketPtr& socket) {
    const auto server = server_.lock();
    if (!server) throw std::logic_error("The Socket.IO server of /rfid is gone");
    return server->start_background_task(
        [socket, pad = pad_](std::stop_token stop) { _pad_scan_loop(stop, socket, *pad); });
}

bool RfidChannel::has_clients() {
    const std::lock_guard lock(clients_mutex_);
    return !CLIENTS.empty();
}

void RfidChannel::_cleanup_client(const std::string& sid) {
    sio::BackgroundTask task;
    {
        const std::lock_guard lock(clients_mutex_);
        const auto found = CLIENTS.find(sid);
        if (found == CLIENTS.end()) return;
        task = std::move(found->second);
        CLIENTS.erase(found);
    }
    task.request_stop();
    task.join_for(CLEANUP_JOIN);
}

void RfidChannel::cleanup_all_clients() {
    std::map<std::string, sio::BackgroundTask> tasks;
    {
        const std::lock_guard lock(clients_mutex_);
        tasks.swap(CLIENTS);
    }
    for (auto& [sid, task] : tasks) task.request_stop();
    for (auto& [sid, task] : tasks) task.join_for(CLEANUP_JOIN);
}

}  // namespace app
