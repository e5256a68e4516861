#include "app/lv_channel.hpp"

#include "app/lv_service.hpp"
#include "nvhw/logging.hpp"

namespace app {
namespace {

// The event's one argument; null when it came without any.
const sio::Json& payload_of(const sio::Json& args) {
    static const sio::Json none;
    return args.empty() ? none : args.front();
}

// The payload's "unit"; null when the payload has none.
const sio::Json& unit_of(const sio::Json& data) {
    static const sio::Json none;
    if (!data.is_object()) return none;
    const auto unit = data.find("unit");
    return unit != data.end() ? *unit : none;
}

void _preview_loop(std::stop_token stop, const std::shared_ptr<const ActiveUnitView>& view,
                   PreviewPacer& pacer, PreviewEncoder& encoder,
                   const std::weak_ptr<sio::Namespace>& lv) {
    while (!stop.stop_requested()) {
        const auto unit = view->unit();
        if (!unit) return;
        auto pause = LVChannel::PREVIEW_PERIOD;
        if (const auto frame = unit->stream()) {
            if (pacer.take_turn()) {
                const auto text = encoder.encode(frame);
                const auto channel = lv.lock();
                if (text && channel) channel->emit("frame", *text);
            } else {
                pause = LVChannel::PREVIEW_STANDBY;  // another task sends the frames
            }
        }
        sio::sleep_for(stop, pause);
    }
}

}  // namespace

std::shared_ptr<LVChannel> LVChannel::install(const std::shared_ptr<sio::Server>& server) {
    std::shared_ptr<LVChannel> channel(new LVChannel(server));
    channel->register_handlers(server->of("/lv"));
    return channel;
}

LVChannel::LVChannel(const std::shared_ptr<sio::Server>& server)
    : server_(server), logger_(nvhw::get_logger("lvs.app.api")) {}

void LVChannel::register_handlers(sio::Namespace& lv) {
    lv_ = lv.shared_from_this();
    const std::weak_ptr<LVChannel> weak = weak_from_this();
    // Each handler does nothing once the channel is gone.
    const auto handler = [weak](auto member) {
        return
            [weak, member](const sio::SocketPtr& socket, const sio::Json& args, const sio::Ack&) {
                if (const auto channel = weak.lock())
                    ((*channel).*member)(socket, payload_of(args));
            };
    };
    lv.on_connect([weak](const sio::SocketPtr& socket, const sio::Json&) {
        if (const auto channel = weak.lock()) channel->lv_connect(socket);
    });
    lv.on_disconnect([weak](const sio::SocketPtr& socket, const std::string&) {
        if (const auto channel = weak.lock()) channel->lv_disconnect(socket);
    });
    lv.on("select_unit", handler(&LVChannel::lv_select_unit));
    lv.on("deselect_unit", [weak](const sio::SocketPtr& socket, const sio::Json&, const sio::Ack&) {
        if (const auto channel = weak.lock()) channel->lv_deselect_unit(socket);
    });
    lv.on("user_input", handler(&LVChannel::lv_user_input));
}

nvhw::StatusEmitter LVChannel::status_emitter() const {
    return [lv = lv_](std::string_view event, const nvhw::Json& payload) {
        if (const auto channel = lv.lock()) channel->emit(event, payload);
    };
}

bool LVChannel::end_selection() {
    const auto service = LVService::instance();
    if (!service->has_selection()) return false;
    service->deselect_lv_unit();
    if (const auto lv = lv_.lock()) lv->emit("unit_deselected", sio::Json::object());
    return true;
}

void LVChannel::lv_connect(const sio::SocketPtr& socket) {
    logger_->info("/lv connected sid={}", socket->sid());
    socket->emit("connected", {{"sid", socket->sid()}});
}

void LVChannel::lv_disconnect(const sio::SocketPtr& socket) {
    logger_->info("/lv disconnected sid={}", socket->sid());
    end_selection();
    _cleanup_client(socket->sid());
}

void LVChannel::lv_select_unit(const sio::SocketPtr& socket, const sio::Json& data) {
    const sio::Json& value = unit_of(data);
    if (value.is_null() || value == "") {
        return socket->emit("error", {{"message", "unit is required"}});
    }
    // A value that is not text names no unit; the answer writes it as JSON text.
    const std::string unit =
        value.is_string() ? value.get<std::string>() : sio::to_json_text(value);
    const auto service = LVService::instance();
    if (!value.is_string() || !service->contains(unit)) {
        return socket->emit("error",
                            {{"message", "unit '" + unit + "' not found among connected units"}});
    }
    _cleanup_client(socket->sid());
    service->set_status_emitter(status_emitter());
    service->select_lv_unit(unit);
    logger_->info("sid={} selected unit={}", socket->sid(), unit);
    auto preview_thread = start_preview_task(service->active_unit_view());
    {
        const std::lock_guard lock(clients_mutex_);
        CLIENTS[socket->sid()] = {unit, std::move(preview_thread)};
    }
    socket->emit("unit_selected", {{"unit", unit}});
}

void LVChannel::lv_deselect_unit(const sio::SocketPtr& socket) {
    logger_->info("sid={} deselect_unit", socket->sid());
    _cleanup_client(socket->sid());
    // With nothing selected there is no selection to tell the others of: only this client is
    // answered.
    if (!end_selection()) socket->emit("unit_deselected", sio::Json::object());
}

void LVChannel::lv_user_input(const sio::SocketPtr& socket, const sio::Json& data) {
    logger_->debug("/lv accepter user input: {} sid={}",
                   nvhw::deferred_text([&data] { return sio::to_json_text(data); }), socket->sid());
    LVService::instance()->handle_user_input(data);
}

sio::BackgroundTask LVChannel::start_preview_task(std::shared_ptr<const ActiveUnitView> view) {
    const auto server = server_.lock();
    if (!server) throw std::logic_error("The Socket.IO server of /lv is gone");
    return server->start_background_task(
        [view = std::move(view), pacer = pacer_, encoder = encoder_,
         lv = lv_](std::stop_token stop) { _preview_loop(stop, view, *pacer, *encoder, lv); });
}

void LVChannel::_cleanup_client(const std::string& sid) {
    ClientRecord record;
    {
        const std::lock_guard lock(clients_mutex_);
        const auto found = CLIENTS.find(sid);
        if (found == CLIENTS.end()) return;
        record = std::move(found->second);
        CLIENTS.erase(found);
    }
    record.preview_thread.request_stop();
    record.preview_thread.join_for(CLEANUP_JOIN);
}

void LVChannel::cleanup_all_clients() {
    std::vector<std::string> sids;
    {
        const std::lock_guard lock(clients_mutex_);
        for (const auto& [sid, record] : CLIENTS) sids.push_back(sid);
    }
    for (const auto& sid : sids) _cleanup_client(sid);
}

}  // namespace app
