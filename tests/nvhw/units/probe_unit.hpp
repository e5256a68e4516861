#pragma once
// A unit model for tests: the base machine with enter callbacks for each state. Every callback
// and the shutdown guard record themselves in a journal that tests can wait on, then run the
// test's hook, which may throw or block.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/units/unit.hpp"

namespace nvhw::testing {

inline constexpr auto WAIT_LIMIT = std::chrono::seconds(10);  // only reached when a test fails

class Journal {
  public:
    void record(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until `entry` was recorded `times` times; false when that takes WAIT_LIMIT.
    bool wait_for(std::string_view entry, std::size_t times = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, WAIT_LIMIT, [&] {
            return static_cast<std::size_t>(std::ranges::count(entries_, entry)) >= times;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

class ProbeUnit : public NVUnit {
  public:
    using Hook = std::function<void(ProbeUnit&, std::string_view call)>;

    explicit ProbeUnit(std::string serial_number, Json hardware = Json::object(),
                       Clock clock = std::chrono::steady_clock::now)
        : NVUnit("ProbeUnit", definition(), std::move(serial_number), std::move(hardware),
                 std::move(clock)) {
        enter_initial_state();
    }

    // Set before start: runs on the loop thread after each journal entry.
    Hook hook;
    Journal journal;

    using NVUnit::execute_once;
    using NVUnit::log_state;
    using NVUnit::loop;
    using NVUnit::stop_event;
    using NVUnit::to_error;

    void activate(StatusEmitter) override {}
    void deactivate() override {}

  protected:
    // The guard is const in the base; the test's hook here may request a stop.
    bool shutdown_condition() const override {
        const_cast<ProbeUnit*>(this)->call("shutdown_condition");
        return NVUnit::shutdown_condition();
    }

  private:
    void call(std::string name) {
        journal.record(name);
        if (hook) hook(*this, name);
    }
    // "on_enter_<state>", with " (execute_once)" when the flag is set.
    void entered(const char* state) {
        call(std::string("on_enter_") + state + (execute_once ? " (execute_once)" : ""));
    }

    static const fsm::Definition& definition() {
        static const fsm::Definition definition = [] {
            fsm::Builder<ProbeUnit> b;
            declare_base_machine(b);
            b.callback("on_enter_off", [](ProbeUnit& unit) { unit.entered("off"); });
            b.callback("on_enter_error", [](ProbeUnit& unit) { unit.entered("error"); });
            b.callback("on_enter_shutdown", [](ProbeUnit& unit) { unit.entered("shutdown"); });
            return b.build();
        }();
        return definition;
    }
};

}  // namespace nvhw::testing
