#pragma once
// The status emitter of a unit under test: keeps every event, from any thread, and lets a test
// wait for one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/units/unit.hpp"

namespace support {

inline constexpr auto WAIT_LIMIT = std::chrono::seconds(10);  // reached only when a test fails

struct Event {
    std::string name;
    nvhw::Json payload;
};

// The unit's status emitter: keeps every event, from any thread, and lets a test wait for one.
// The emitter shares the record, so a submission that ends after the test still finds it.
class RecordedEvents {
  public:
    using Match = std::function<bool(const Event&)>;

    nvhw::StatusEmitter emitter() const {
        return [record = record_](std::string_view name, const nvhw::Json& payload) {
            const Event event{std::string(name), payload};
            Hook hook;
            {
                std::lock_guard lock(record->mutex);
                record->events.push_back(event);
                hook = record->hook;
            }
            record->changed.notify_all();
            if (hook) hook(event);
        };
    }

    std::vector<Event> events() const {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }
    std::vector<Event> named(std::string_view name) const {
        std::vector<Event> found;
        for (auto& event : events())
            if (event.name == name) found.push_back(std::move(event));
        return found;
    }

    // The first event from the `from`-th on that matches; none after WAIT_LIMIT.
    std::optional<Event> wait_for(const Match& match, std::size_t from = 0) const {
        std::unique_lock lock(record_->mutex);
        std::optional<Event> found;
        record_->changed.wait_for(lock, WAIT_LIMIT, [&] {
            for (std::size_t i = from; i < record_->events.size(); ++i) {
                if (match(record_->events[i])) {
                    found = record_->events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Runs on the emitting thread after each event, in the middle of the unit's step.
    void on_event(std::function<void(const Event&)> hook) {
        std::lock_guard lock(record_->mutex);
        record_->hook = std::move(hook);
    }

  private:
    using Hook = std::function<void(const Event&)>;
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> events;
        Hook hook;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

inline RecordedEvents::Match status_in(std::string state) {
    return [state = std::move(state)](const Event& event) {
        return event.name == "status" && event.payload["state"] == state;
    };
}

inline RecordedEvents::Match named(std::string name) {
    return [name = std::move(name)](const Event& event) { return event.name == name; };
}

}  // namespace support
