#pragma once
// One Tagplate reader: the clear and scan commands, what the reader reports back, and three
// ways to scan (blocking, asynchronous through the events, continuous on a worker thread).
//
// Connect, scan and stop from one thread. Message handling and every event callback run on
// the link's listener thread; the continuous-scan callback runs on the worker "RFID reader".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/core/connection.hpp"
#include "tagwire/events/handlers.hpp"

namespace tagwire {

struct ContinuousScanResult {
    std::vector<std::string> tags_found;
    double scan_duration = 0.0;  // seconds
    int scan_number = 0;         // 1 for the first scan after each start
    double timestamp = 0.0;      // when the scan began, seconds since the epoch

    // e.g. "Scan #3: 2 tags in 0.47s"
    std::string to_string() const;
};

struct ContinuousScanStats {
    bool is_active = false;
    int scan_count = 0;
    double scan_frequency = 0.0;
    double scan_timeout = 0.0;
};

class RfidDevice {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ContinuousScanCallback = std::function<void(const ContinuousScanResult&)>;

    struct Options {
        // What scan durations, time-outs and the auto-completion rule measure time with.
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        // The reader's time to empty its list before a scan command.
        std::chrono::milliseconds clear_pause = std::chrono::milliseconds(200);
    };

    // None: the Tagplate found by its USB identity.
    explicit RfidDevice(std::optional<std::string> port = std::nullopt);
    RfidDevice(std::optional<std::string> port, Options options);
    ~RfidDevice();
    RfidDevice(const RfidDevice&) = delete;
    RfidDevice& operator=(const RfidDevice&) = delete;

    // Opens the link and starts its listener; true, or DeviceError "Failed to connect: ...".
    bool connect();
    // Stops continuous scanning, then the listener, and closes the port.
    void disconnect();

    // Sends the commands (clear, pause, scan; only scan without `clear`) and waits up to
    // `timeout` seconds after them for the reader to finish; returns the UIDs collected, also
    // after a time-out. Throws DeviceError when not connected, ScanError during continuous
    // scanning or when a command cannot be sent.
    std::vector<std::string> scan(double timeout = 10.0, bool clear = true);
    // The same start, without waiting: follow it through events() and is_scanning().
    bool start_async_scan();
    bool send_clear_message();
    bool send_scan_command();

    // Scans every `scan_frequency` seconds (back to back when a scan takes longer), each
    // bounded by the smaller of the two periods, and hands each result to the callback.
    // Throws DeviceError, ScanError or std::invalid_argument when it cannot start.
    bool start_continuous_scan(ContinuousScanCallback callback, double scan_frequency = 0.5,
                               double scan_timeout = 5.0);
    // True when it was running; returns once the worker has ended.
    bool stop_continuous_scan();

    // The link is open and its listener runs: a reader whose port vanished or whose listener
    // ended on an error cannot hear replies, so it counts as disconnected.
    bool is_connected() const;
    bool is_scanning() const { return scan_in_progress_; }
    bool is_continuous_scanning() const { return continuous_scanning_; }
    ContinuousScanStats continuous_scan_stats() const;

    // UIDs reported since the last scan start, in order of first report.
    std::vector<std::string> tags_found() const;
    void clear_tags_found();

    RfidEventHandler& events() { return events_; }
    SerialConnection& connection() { return connection_; }

  private:
    void begin_scan();
    void end_scan();
    void start_scan(bool clear);
    double seconds_since_scan_start() const;
    std::vector<std::string> scan_once_continuously();
    void continuous_worker();
    // True when stopped within `seconds`.
    bool wait_for_stop(double seconds);

    void handle_message(const std::string& message);
    void handle_response(const std::string& message);
    void handle_event(const std::string& message);
    void handle_scan_state(const std::string& event_data);
    void handle_tag(std::uint8_t event_type, const std::string& event_data);

    Options options_;
    SerialConnection connection_;
    RfidEventHandler events_;

    mutable std::mutex mutex_;         // guards what follows, up to the flags
    std::condition_variable changed_;  // a scan ended, or continuous scanning is asked to stop
    std::vector<std::string> tags_found_;
    std::optional<std::chrono::steady_clock::time_point> scan_start_time_;
    bool stop_continuous_scan_ = false;
    bool worker_running_ = false;

    std::atomic<bool> scan_in_progress_ = false;
    std::atomic<bool> continuous_scanning_ = false;
    std::atomic<int> scan_counter_ = 0;
    std::atomic<double> scan_frequency_ = 0.5;
    std::atomic<double> scan_timeout_ = 5.0;
    ContinuousScanCallback continuous_scan_callback_;
    std::thread continuous_scan_thread_;
};

}  // namespace tagwire
