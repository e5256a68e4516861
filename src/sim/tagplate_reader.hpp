#pragma once
// A simulated Tagplate RFID pad reader on the device end of a pseudo-terminal. It answers
// every well-formed command frame (a "TUNNEL|" body whose checksum matches) with a "TUNNEL|"
// response. A scan then reports the scan state STARTED, one tag event per tag in its list
// and COMPLETED; the list holds the tags on the pad, since the last clear when the scan's
// mode lacks the clear flag (bit 0). The clear command empties the list. Fault switches
// make it misbehave as real readers and cables do; unplugging removes the port.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/pluggable_port.hpp"
#include "sim/tagplate_tags.hpp"

namespace sim {

// The USB identity of the pad's FTDI serial bridge.
inline constexpr std::uint16_t TAGPLATE_VENDOR_ID = 0x0403;
inline constexpr std::uint16_t TAGPLATE_PRODUCT_ID = 0x6001;

// How a scan ends: with COMPLETED, with nothing (the host's time-outs end it), or with
// FAILED_UNEXPECTED_ERROR after the tags.
enum class ScanEnding { completed, never, failed };

struct TagplateFaults {
    bool silent = false;  // reads commands, answers nothing
    ScanEnding ending = ScanEnding::completed;
    bool cancelled_states = false;  // CANCELLED_BY_USER and CANCELLED_BY_DOOR after STARTED
    unsigned chunk_bytes = 0;       // frames written this many bytes at a time; 0: whole
    bool garbage = false;           // junk, a stray end byte and invalid UTF-8 before frames

    bool operator==(const TagplateFaults&) const = default;
};

// The frames the reader has read since it was made.
struct TagplateCommands {
    std::uint64_t clear = 0;
    std::uint64_t scan = 0;
    std::uint64_t unknown = 0;   // well-formed, but no command this reader knows
    std::uint64_t rejected = 0;  // not a command body, or its checksum does not match
};

class TagplateReader {
  public:
    // Plugged in on a fresh pseudo-terminal; throws std::system_error.
    TagplateReader();
    TagplateReader(const TagplateReader&) = delete;
    TagplateReader& operator=(const TagplateReader&) = delete;

    // The port's path; while unplugged, the one it had.
    std::string path() const { return port_.path(); }
    bool plugged() const { return port_.plugged(); }
    // The port vanishes: its path goes and an open port reads an error. Replugging gives a
    // new port (most likely at a new path) with an empty tag list; the pad keeps its tags.
    void unplug();
    void replug();

    // A tag whose record is already on the pad is not laid twice; two records may decode
    // to the same UID.
    void lay(tagplate::PadTag tag);
    // Lifts every tag of that UID; returns how many.
    std::size_t lift(const std::string& uid);
    void lift_all();
    std::vector<tagplate::PadTag> tags() const;

    TagplateFaults faults() const;
    void set_faults(const TagplateFaults& faults);
    TagplateCommands commands() const;

  private:
    void serve(std::stop_token stop, int device);
    void take_frames(const std::stop_token& stop, std::string& inbound, int device);
    // The frames that answer one command body (checksum included), or none.
    std::vector<std::string> answer(std::string_view body);
    void write(const std::stop_token& stop, int device, const std::vector<std::string>& frames,
               const TagplateFaults& faults);

    mutable std::mutex mutex_;
    std::vector<tagplate::PadTag> on_pad_;
    std::vector<tagplate::PadTag> listed_;  // the reader's tag list
    TagplateFaults faults_;
    TagplateCommands commands_;
    PluggablePort port_;  // last: its thread ends before the members it uses go
};

}  // namespace sim
