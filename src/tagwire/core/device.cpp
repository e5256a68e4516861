#include "tagwire/core/device.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "tagwire/core/errors.hpp"
#include "tagwire/core/protocol.hpp"
#include "tagwire/tags/tags.hpp"
#include "tagwire/utils/logging.hpp"

namespace tagwire {
namespace {

const auto& logger() {
    static const auto instance = get_logger("core.device");
    return instance;
}

// The reader confirms nothing: a command response this long after the start ends the scan.
constexpr double AUTO_COMPLETION_LIMIT = 3.0;
// How often a waiting scan looks at the clock; the end of a scan wakes it at once.
constexpr auto BLOCKING_POLL = std::chrono::milliseconds(100);
constexpr auto CONTINUOUS_POLL = std::chrono::milliseconds(10);
constexpr auto WORKER_STOP_GRACE = std::chrono::seconds(2);

const std::string CLEAR_COMMAND =
    fmt::format("{}{:04X}{:02X}00000000", TUNNEL_PREFIX, static_cast<unsigned>(Commands::BACKDOOR),
                static_cast<unsigned>(Commands::CLEAR_TAG_LIST));
const std::string SCAN_COMMAND =
    fmt::format("{}{:04X}{:02X}", TUNNEL_PREFIX, static_cast<unsigned>(Commands::REQUEST_SCAN),
                DEFAULT_SCAN_MODE);

std::uint8_t parse_hex_byte(std::string_view digits) {
    const auto value = [&](char c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        throw std::invalid_argument(fmt::format("invalid hex byte '{}'", digits));
    };
    return static_cast<std::uint8_t>(value(digits[0]) * 16 + value(digits[1]));
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

std::string ContinuousScanResult::to_string() const {
    return fmt::format("Scan #{}: {} tags in {:.2f}s", scan_number, tags_found.size(),
                       scan_duration);
}

RfidDevice::RfidDevice(std::optional<std::string> port) : RfidDevice(std::move(port), {}) {}

RfidDevice::RfidDevice(std::optional<std::string> port, Options options)
    : options_(std::move(options)), connection_(std::move(port)) {
    connection_.set_on_message_received([this](const std::string& m) { handle_message(m); });
}

RfidDevice::~RfidDevice() { disconnect(); }

bool RfidDevice::connect() {
    try {
        const bool connected = connection_.connect();
        connection_.start_listening();
        logger()->info("RFID device ready");
        return connected;
    } catch (const std::exception& e) {
        std::throw_with_nested(DeviceError(std::string("Failed to connect: ") + e.what()));
    }
}

void RfidDevice::disconnect() {
    stop_continuous_scan();
    connection_.disconnect();
}

bool RfidDevice::is_connected() const {
    return connection_.is_connected() && connection_.is_listening();
}

bool RfidDevice::send_clear_message() { return connection_.send_message(CLEAR_COMMAND); }

bool RfidDevice::send_scan_command() { return connection_.send_message(SCAN_COMMAND); }

std::vector<std::string> RfidDevice::tags_found() const {
    std::lock_guard lock(mutex_);
    return tags_found_;
}

void RfidDevice::clear_tags_found() {
    std::lock_guard lock(mutex_);
    tags_found_.clear();
}

void RfidDevice::begin_scan() {
    std::lock_guard lock(mutex_);
    tags_found_.clear();
    scan_in_progress_ = true;
    scan_start_time_ = options_.clock();
}

void RfidDevice::end_scan() {
    {
        std::lock_guard lock(mutex_);
        scan_in_progress_ = false;
    }
    changed_.notify_all();
}

double RfidDevice::seconds_since_scan_start() const {
    std::lock_guard lock(mutex_);
    return scan_start_time_ ? seconds(options_.clock() - *scan_start_time_) : 0.0;
}

void RfidDevice::start_scan(bool clear) {
    logger()->debug("Starting RFID scan...");
    try {
        if (!continuous_scanning_ && clear) {
            send_clear_message();
            std::this_thread::sleep_for(options_.clear_pause);
        }
        send_scan_command();
    } catch (const std::exception& e) {
        if (!continuous_scanning_) end_scan();
        std::throw_with_nested(ScanError(std::string("Failed to start scan: ") + e.what()));
    }
}

std::vector<std::string> RfidDevice::scan(double timeout, bool clear) {
    if (!is_connected()) throw DeviceError("Device not connected");
    if (continuous_scanning_) {
        throw ScanError("Cannot perform scan while continuous scanning is active");
    }
    begin_scan();
    start_scan(clear);
    const auto sent = options_.clock();
    std::unique_lock lock(mutex_);
    while (scan_in_progress_ && seconds(options_.clock() - sent) < timeout) {
        changed_.wait_for(lock, BLOCKING_POLL);
    }
    if (scan_in_progress_) {
        logger()->warning("Scan timeout");
        scan_in_progress_ = false;
    }
    return tags_found_;
}

bool RfidDevice::start_async_scan() {
    if (!is_connected()) throw DeviceError("Device not connected");
    if (continuous_scanning_) {
        throw ScanError("Cannot perform scan while continuous scanning is active");
    }
    begin_scan();
    start_scan(true);
    return true;
}

bool RfidDevice::start_continuous_scan(ContinuousScanCallback callback, double scan_frequency,
                                       double scan_timeout) {
    if (!is_connected()) throw DeviceError("Device not connected");
    if (continuous_scanning_) throw ScanError("Continuous scanning is already active");
    if (scan_in_progress_) {
        throw ScanError("Cannot start continuous scanning while single scan is in progress");
    }
    if (!(scan_frequency > 0)) throw std::invalid_argument("scan frequency must be positive");
    if (!(scan_timeout > 0)) throw std::invalid_argument("scan timeout must be positive");
    if (!callback) throw std::invalid_argument("callback must be callable");

    logger()->info("Starting continuous scan (frequency: {}s, timeout: {}s)", scan_frequency,
                   scan_timeout);
    continuous_scan_callback_ = std::move(callback);
    scan_frequency_ = scan_frequency;
    scan_timeout_ = scan_timeout;
    scan_counter_ = 0;
    {
        std::lock_guard lock(mutex_);
        stop_continuous_scan_ = false;
    }
    continuous_scanning_ = true;
    continuous_scan_thread_ = std::thread([this] { continuous_worker(); });
    pthread_setname_np(continuous_scan_thread_.native_handle(), "RFID reader");
    return true;
}

bool RfidDevice::stop_continuous_scan() {
    if (!continuous_scanning_) return false;
    logger()->info("Stopping continuous scan");
    {
        std::lock_guard lock(mutex_);
        stop_continuous_scan_ = true;
    }
    changed_.notify_all();
    continuous_scanning_ = false;
    if (continuous_scan_thread_.joinable()) {
        // The worker ends within one poll unless its callback hangs; it uses this object,
        // so it is waited for even then.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, WORKER_STOP_GRACE, [this] { return !worker_running_; })) {
            logger()->warning("Continuous scan thread did not stop gracefully");
        }
        lock.unlock();
        continuous_scan_thread_.join();
    }
    continuous_scan_callback_ = nullptr;
    logger()->info("Continuous scan stopped");
    return true;
}

ContinuousScanStats RfidDevice::continuous_scan_stats() const {
    return {continuous_scanning_, scan_counter_, scan_frequency_, scan_timeout_};
}

bool RfidDevice::wait_for_stop(double limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limit),
                             [this] { return stop_continuous_scan_; });
}

std::vector<std::string> RfidDevice::scan_once_continuously() {
    try {
        begin_scan();
        start_scan(false);
        const double limit = std::min<double>(scan_timeout_, scan_frequency_);
        std::unique_lock lock(mutex_);
        while (scan_in_progress_ && !stop_continuous_scan_ &&
               seconds(options_.clock() - *scan_start_time_) < limit) {
            changed_.wait_for(lock, CONTINUOUS_POLL);
        }
        scan_in_progress_ = false;
        return tags_found_;
    } catch (const std::exception& e) {
        logger()->debug("Error in continuous scan: {}", e.what());
        return {};
    }
}

void RfidDevice::continuous_worker() {
    logger()->debug("Continuous scan worker started");
    {
        std::lock_guard lock(mutex_);
        worker_running_ = true;
    }
    try {
        for (;;) {
            const auto start = options_.clock();
            const double timestamp =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            const int number = ++scan_counter_;
            auto end = start;
            try {
                auto tags = scan_once_continuously();
                end = options_.clock();
                const ContinuousScanResult result{std::move(tags), seconds(end - start), number,
                                                  timestamp};
                try {
                    if (continuous_scan_callback_) continuous_scan_callback_(result);
                } catch (const std::exception& e) {
                    logger()->error("Error in continuous scan callback: {}", e.what());
                }
            } catch (const std::exception& e) {
                logger()->error("Error during continuous scan #{}: {}", number, e.what());
                end = options_.clock();
            }
            const double pause = std::max(0.0, scan_frequency_ - seconds(end - start));
            if (pause > 0 ? wait_for_stop(pause) : wait_for_stop(0)) break;
        }
    } catch (const std::exception& e) {
        logger()->error("Continuous scan worker crashed: {}", e.what());
    }
    logger()->debug("Continuous scan worker finished");
    {
        std::lock_guard lock(mutex_);
        worker_running_ = false;
    }
    changed_.notify_all();
}

void RfidDevice::handle_message(const std::string& message) {
    logger()->debug("Received: {}", message);
    std::string upper = message;
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.starts_with(TUNNEL_PREFIX)) {
        handle_response(message);
    } else if (upper.starts_with(ASYNC_EVENT_PREFIX)) {
        logger()->debug("Processing async event: {}", message);
        handle_event(upper);
    } else {
        logger()->debug("Unknown message format: {}", message);
    }
}

void RfidDevice::handle_response(const std::string& message) {
    logger()->debug("Tunnel message: {}", message);
    const double limit = std::min<double>(scan_timeout_, AUTO_COMPLETION_LIMIT);
    std::vector<std::string> tags;
    double duration = 0.0;
    {
        std::lock_guard lock(mutex_);
        if (!scan_in_progress_ || !scan_start_time_) return;
        duration = seconds(options_.clock() - *scan_start_time_);
        if (duration <= limit) return;
        scan_in_progress_ = false;
        tags = tags_found_;
    }
    changed_.notify_all();
    logger()->debug("Scan auto-completion (no async events)");
    events_.emit_scan_completed(std::move(tags), duration);
}

void RfidDevice::handle_event(const std::string& upper) {
    std::string event_data = upper;
    for (auto at = event_data.find(ASYNC_EVENT_PREFIX); at != std::string::npos;
         at = event_data.find(ASYNC_EVENT_PREFIX)) {
        event_data.erase(at, ASYNC_EVENT_PREFIX.size());
    }
    // The trailing checksum is not verified.
    if (event_data.size() >= 4) event_data.resize(event_data.size() - 4);
    logger()->debug("Event data: {}", event_data);
    if (event_data.size() < 2) return;
    try {
        const std::uint8_t event_type = parse_hex_byte(event_data);
        logger()->debug("Event type: 0x{:02X}", event_type);
        if (event_type == static_cast<std::uint8_t>(EventTypes::SCAN_STATE_CHANGED)) {
            handle_scan_state(event_data);
        } else if (make_tag(event_type, {})) {
            handle_tag(event_type, event_data);
        } else {
            logger()->debug("Unknown event type: 0x{:02X}", event_type);
        }
    } catch (const std::exception& e) {
        logger()->error("Error handling async event: {}", e.what());
    }
}

void RfidDevice::handle_scan_state(const std::string& event_data) {
    if (event_data.size() < 4) return;
    const std::uint8_t state = parse_hex_byte(std::string_view(event_data).substr(2, 2));
    logger()->debug("Scan state: 0x{:02X}", state);
    switch (static_cast<ScanStates>(state)) {
        case ScanStates::STARTED: {
            logger()->debug("Scan started (confirmed by device)");
            {
                std::lock_guard lock(mutex_);
                scan_in_progress_ = true;
                if (!scan_start_time_) scan_start_time_ = options_.clock();
            }
            if (!continuous_scanning_) events_.emit_scan_started();
            break;
        }
        case ScanStates::COMPLETED: {
            logger()->debug("Scan completed (confirmed by device)");
            end_scan();
            const auto tags = tags_found();
            if (tags.empty()) {
                logger()->debug("No tags detected");
            } else {
                logger()->debug("Found {} tag(s):", tags.size());
                for (const auto& tag : tags) logger()->debug("Tag: {}", tag);
            }
            if (!continuous_scanning_)
                events_.emit_scan_completed(tags, seconds_since_scan_start());
            break;
        }
        case ScanStates::FAILED_UNEXPECTED_ERROR:
            logger()->debug("Scan failed (device reported error)");
            end_scan();
            if (!continuous_scanning_) events_.emit_scan_failed();
            break;
        default:
            // Cancellations do not end the scan: completion, failure or the time-out does.
            break;
    }
}

void RfidDevice::handle_tag(std::uint8_t event_type, const std::string& event_data) {
    if (event_data.size() < 4) return;
    try {
        std::string raw_tag_data = event_data.substr(2);
        logger()->debug("Raw tag data: {}", raw_tag_data);
        const auto tag = make_tag(event_type, raw_tag_data);
        std::string tag_uid = tag->uid();
        {
            std::lock_guard lock(mutex_);
            if (std::ranges::find(tags_found_, tag_uid) != tags_found_.end()) return;
            tags_found_.push_back(tag_uid);
        }
        logger()->debug("Tag detected: {}", tag_uid);
        events_.emit_tag_detected(std::move(tag_uid), std::string(tag->tag_type()),
                                  std::move(raw_tag_data));
    } catch (const std::exception& e) {
        logger()->debug("Error extracting tag UID: {}", e.what());
    }
}

}  // namespace tagwire
