#include "tagwire/events/handlers.hpp"

#include <algorithm>
#include <exception>

#include "tagwire/utils/logging.hpp"

namespace tagwire {
namespace {

const auto& logger() {
    static const auto instance = get_logger("events.handlers");
    return instance;
}

template <class Event>
EventHandler::Callback taking(std::function<void(const Event&)> callback) {
    return [callback = std::move(callback)](const EventArgument& argument) {
        callback(std::get<Event>(argument));
    };
}

EventHandler::Callback taking_nothing(std::function<void()> callback) {
    return [callback = std::move(callback)](const EventArgument&) { callback(); };
}

}  // namespace

EventHandler::CallbackId EventHandler::on(std::string_view event, Callback callback) {
    std::lock_guard lock(mutex_);
    const CallbackId id = next_id_++;
    auto it = callbacks_.try_emplace(std::string(event)).first;
    it->second.push_back({id, std::move(callback)});
    return id;
}

void EventHandler::off(std::string_view event, CallbackId id) {
    std::lock_guard lock(mutex_);
    const auto it = callbacks_.find(event);
    if (it == callbacks_.end()) return;
    std::erase_if(it->second, [id](const Registration& r) { return r.id == id; });
}

void EventHandler::emit(std::string_view event, const EventArgument& argument) const {
    std::vector<Registration> registrations;
    {
        std::lock_guard lock(mutex_);
        const auto it = callbacks_.find(event);
        if (it == callbacks_.end()) return;
        registrations = it->second;
    }
    for (const auto& registration : registrations) {
        try {
            registration.callback(argument);
        } catch (const std::exception& e) {
            logger()->warning("Error in event callback: {}", e.what());
        } catch (...) {
            logger()->warning("Error in event callback: unknown error");
        }
    }
}

EventHandler::CallbackId RfidEventHandler::on_scan_started(std::function<void()> callback) {
    return on(ScanEvent::STARTED, taking_nothing(std::move(callback)));
}

EventHandler::CallbackId RfidEventHandler::on_scan_completed(
    std::function<void(const ScanCompletedEvent&)> callback) {
    return on(ScanEvent::COMPLETED, taking(std::move(callback)));
}

EventHandler::CallbackId RfidEventHandler::on_scan_failed(std::function<void()> callback) {
    return on(ScanEvent::FAILED, taking_nothing(std::move(callback)));
}

EventHandler::CallbackId RfidEventHandler::on_tag_detected(
    std::function<void(const TagDetectionEvent&)> callback) {
    return on(TagEvent::DETECTED, taking(std::move(callback)));
}

void RfidEventHandler::emit_scan_started() const { emit(ScanEvent::STARTED); }

void RfidEventHandler::emit_scan_completed(std::vector<std::string> tags, double duration) const {
    emit(ScanEvent::COMPLETED, ScanCompletedEvent{std::move(tags), duration});
}

void RfidEventHandler::emit_scan_failed() const { emit(ScanEvent::FAILED); }

void RfidEventHandler::emit_tag_detected(std::string tag_uid, std::string tag_type,
                                         std::string raw_data) const {
    emit(TagEvent::DETECTED,
         TagDetectionEvent{std::move(tag_uid), std::move(tag_type), std::move(raw_data)});
}

}  // namespace tagwire
