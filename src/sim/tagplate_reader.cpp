#include "sim/tagplate_reader.hpp"

#include <algorithm>
#include <charconv>

namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace tagplate;

// A line that never ends a frame does not grow the reader's buffer without end.
constexpr std::size_t INBOUND_LIMIT = 64 * 1024;
// What a reader's output that nobody reads may wait before it is lost, as on a real line.
constexpr auto WRITE_PATIENCE = 100ms;
constexpr auto CHUNK_PAUSE = 5ms;
constexpr auto POLL_WAIT = 50ms;
// Junk without a start byte: bytes that are no UTF-8, a stray end byte, and a sequence
// cut short right before the next frame's start.
constexpr std::string_view GARBAGE = "\xff\xfejunk\r\xc3(\xe2\x82";

constexpr std::string_view CLEAR_CODE = "42441000000000";
constexpr std::string_view SCAN_CODE = "5243";
constexpr unsigned CLEAR_FLAG = 1;

bool well_formed(std::string_view body) {
    if (!body.starts_with(tagwire::TUNNEL_PREFIX) ||
        body.size() < tagwire::TUNNEL_PREFIX.size() + 4)
        return false;
    const auto crc_at = body.size() - 4;
    return checksum(body.substr(0, crc_at)) == body.substr(crc_at);
}

std::optional<unsigned> scan_mode(std::string_view command) {
    if (command.size() != 6 || !command.starts_with(SCAN_CODE)) return std::nullopt;
    unsigned mode = 0;
    const auto [end, error] = std::from_chars(command.data() + 4, command.data() + 6, mode, 16);
    if (error != std::errc{} || end != command.data() + 6) return std::nullopt;
    return mode;
}

std::string response(std::string_view command, bool known) {
    return frame(std::string(tagwire::TUNNEL_PREFIX) + std::string(command.substr(0, 4)) +
                 (known ? "00" : "01"));
}

}  // namespace

TagplateReader::TagplateReader()
    : port_([this](std::stop_token stop, int device) { serve(stop, device); }) {}

void TagplateReader::unplug() {
    port_.unplug();
    std::lock_guard lock(mutex_);
    listed_.clear();  // the reader starts again with an empty list
}

void TagplateReader::replug() { port_.replug(); }

void TagplateReader::lay(PadTag tag) {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(on_pad_, tag.record, &PadTag::record) == on_pad_.end())
        on_pad_.push_back(std::move(tag));
}

std::size_t TagplateReader::lift(const std::string& uid) {
    std::lock_guard lock(mutex_);
    return std::erase_if(on_pad_, [&](const PadTag& tag) { return tag.uid == uid; });
}

void TagplateReader::lift_all() {
    std::lock_guard lock(mutex_);
    on_pad_.clear();
}

std::vector<PadTag> TagplateReader::tags() const {
    std::lock_guard lock(mutex_);
    return on_pad_;
}

TagplateFaults TagplateReader::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void TagplateReader::set_faults(const TagplateFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

TagplateCommands TagplateReader::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void TagplateReader::serve(std::stop_token stop, int device) {
    std::string inbound;
    while (!stop.stop_requested()) {
        const std::string bytes = read_device(device, POLL_WAIT);
        if (bytes.empty()) continue;
        inbound += bytes;
        take_frames(stop, inbound, device);
        if (inbound.size() > INBOUND_LIMIT) inbound.erase(0, inbound.size() - INBOUND_LIMIT);
    }
}

void TagplateReader::take_frames(const std::stop_token& stop, std::string& inbound, int device) {
    for (;;) {
        const auto start = inbound.find(tagwire::MESSAGE_START);
        if (start == std::string::npos) return;
        const auto end = inbound.find(tagwire::MESSAGE_END, start);
        if (end == std::string::npos) return;
        const std::string body = inbound.substr(start + 1, end - start - 1);
        inbound.erase(0, end + 1);
        if (body.empty()) continue;
        write(stop, device, answer(body), faults());
    }
}

std::vector<std::string> TagplateReader::answer(std::string_view body) {
    std::lock_guard lock(mutex_);
    if (!well_formed(body)) {
        ++commands_.rejected;
        return {};
    }
    const auto command =
        body.substr(tagwire::TUNNEL_PREFIX.size(), body.size() - tagwire::TUNNEL_PREFIX.size() - 4);
    const auto mode = scan_mode(command);
    const bool clear = command == CLEAR_CODE;
    ++(clear ? commands_.clear : mode ? commands_.scan : commands_.unknown);
    if (faults_.silent) return {};
    if (clear) listed_.clear();
    std::vector<std::string> frames{response(command, clear || mode)};
    if (!mode) return frames;

    if (*mode & CLEAR_FLAG) listed_.clear();
    for (const auto& tag : on_pad_) {
        if (std::ranges::find(listed_, tag.record, &PadTag::record) == listed_.end())
            listed_.push_back(tag);
    }
    frames.push_back(frame(scan_state_event(tagwire::ScanStates::STARTED)));
    if (faults_.cancelled_states) {
        frames.push_back(frame(scan_state_event(tagwire::ScanStates::CANCELLED_BY_USER)));
        frames.push_back(frame(scan_state_event(tagwire::ScanStates::CANCELLED_BY_DOOR)));
    }
    for (const auto& tag : listed_)
        frames.push_back(frame(tag_event(tag.event_type(), tag.record)));
    if (faults_.ending == ScanEnding::completed)
        frames.push_back(frame(scan_state_event(tagwire::ScanStates::COMPLETED)));
    if (faults_.ending == ScanEnding::failed)
        frames.push_back(frame(scan_state_event(tagwire::ScanStates::FAILED_UNEXPECTED_ERROR)));
    return frames;
}

void TagplateReader::write(const std::stop_token& stop, int device,
                           const std::vector<std::string>& frames, const TagplateFaults& faults) {
    for (const auto& frame : frames) {
        const std::string bytes = (faults.garbage ? std::string(GARBAGE) : "") + frame;
        if (faults.chunk_bytes == 0) {
            write_device(device, bytes, WRITE_PATIENCE);
            continue;
        }
        for (std::size_t at = 0; at < bytes.size() && !stop.stop_requested();
             at += faults.chunk_bytes) {
            write_device(device, std::string_view(bytes).substr(at, faults.chunk_bytes),
                         WRITE_PATIENCE);
            std::this_thread::sleep_for(CHUNK_PAUSE);
        }
    }
}

}  // namespace sim
