#pragma once
// Named events of the reader and the callbacks registered for them.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tagwire {

namespace ScanEvent {
inline constexpr std::string_view STARTED = "scan_started";
inline constexpr std::string_view COMPLETED = "scan_completed";
inline constexpr std::string_view FAILED = "scan_failed";
inline constexpr std::string_view CANCELLED = "scan_cancelled";
}  // namespace ScanEvent

namespace TagEvent {
inline constexpr std::string_view DETECTED = "tag_detected";
inline constexpr std::string_view REMOVED = "tag_removed";
}  // namespace TagEvent

struct TagDetectionEvent {
    std::string tag_uid;
    std::string tag_type;  // "BLANK", "DECIMAL" or "WRITTEN"
    std::string raw_data;
    bool operator==(const TagDetectionEvent&) const = default;
};

struct ScanCompletedEvent {
    std::vector<std::string> tags_found;  // in order of detection, without repeats
    double scan_duration = 0.0;           // seconds
    bool operator==(const ScanCompletedEvent&) const = default;
};

// What an event carries: nothing, or one of the records above.
using EventArgument = std::variant<std::monostate, TagDetectionEvent, ScanCompletedEvent>;

class EventHandler {
  public:
    using Callback = std::function<void(const EventArgument&)>;
    // Names one registration, for off().
    using CallbackId = std::uint64_t;

    // Adds the callback after those already registered under the name.
    CallbackId on(std::string_view event, Callback callback);
    // Removes that registration; silent when there is none.
    void off(std::string_view event, CallbackId id);
    // Calls the name's callbacks in order of registration, on the calling thread. A callback
    // that throws is logged as a warning and the others still run.
    void emit(std::string_view event, const EventArgument& argument = {}) const;

  private:
    struct Registration {
        CallbackId id;
        Callback callback;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Registration>, std::less<>> callbacks_;
    CallbackId next_id_ = 1;
};

// The reader's events with their argument types.
class RfidEventHandler : public EventHandler {
  public:
    CallbackId on_scan_started(std::function<void()> callback);
    CallbackId on_scan_completed(std::function<void(const ScanCompletedEvent&)> callback);
    CallbackId on_scan_failed(std::function<void()> callback);
    CallbackId on_tag_detected(std::function<void(const TagDetectionEvent&)> callback);

    void emit_scan_started() const;
    void emit_scan_completed(std::vector<std::string> tags, double duration) const;
    void emit_scan_failed() const;
    void emit_tag_detected(std::string tag_uid, std::string tag_type, std::string raw_data) const;
};

}  // namespace tagwire
