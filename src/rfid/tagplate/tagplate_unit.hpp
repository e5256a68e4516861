#pragma once

// The Tagplate RFID pad: one reader on the unit's first serial device. Registered under the
// model ids "KTRv1" and "K06970"; logs on "nvhw.TagplateUnit".
//
// Its machine boots to IDLE by connecting the reader, and while the unit is active scans again
// and again (SCANNING), keeping the set of tag UIDs on the pad. Any failure that leaves a step
// takes it to ERROR, where it stays until stopped; a hardware scan rebuilds it. A single failed
// scan on a live reader is logged and keeps the set; a reader whose link is gone (its port
// vanished, or its listener ended) fails the step, so a dead pad does not look like an empty
// one.
//
// Threads: the loop thread runs the machine and the blocking scans; the reader's listener
// collects the tags; other threads activate, deactivate and read the tag set, which is
// replaced whole.

#include <atomic>
#include <set>
#include <string>

#include "nvhw/shared_slot.hpp"
#include "nvhw/units/unit.hpp"
#include "tagwire/core/device.hpp"

namespace rfid {

class TagplateUnit : public nvhw::NVUnit {
  public:
    using TagSet = std::set<std::string>;

    // How long one scan waits for the reader to finish.
    static constexpr double SCAN_TIMEOUT = 2.0;

    // The reader is the one on the `port_map` entry of the record's first `serials_sn`; it is
    // not opened yet. Throws std::invalid_argument for a record without them.
    TagplateUnit(std::string serial_number, nvhw::Json hardware,
                 tagwire::RfidDevice::Options reader_options = {});
    // Deactivates and closes the reader.
    ~TagplateUnit() override;

    // The pad takes no emitter: the /rfid channel reads the tag set.
    void activate(nvhw::StatusEmitter) override { activate(); }
    void activate() { active_ = true; }
    // Keeps the tag set for the next activation.
    void deactivate() override { active_ = false; }
    bool active() const override { return active_; }
    // The UIDs of the most recent scan that did not fail.
    TagSet current_tags() const override { return *current_tags_.load(); }
    // A scan has completed since the unit was built: until then current_tags() is no reading
    // of the pad.
    bool has_read_pad() const { return has_read_pad_; }

    // Opens the reader's port and starts its listener; throws tagwire::DeviceError.
    bool connect_device() { return reader_.connect(); }

  protected:
    void begin_step() override { step_active_ = active_; }
    // The loop thread lets go of the port before a stop returns: the unit itself may outlive
    // the stop for a moment (its thread holds it), and a rebuilt unit must find the port free.
    void on_shutdown() override;

  private:
    static const fsm::Definition& definition();

    void on_enter_boot() { connect_device(); }
    void on_enter_scanning();
    // Throws tagwire::DeviceError once the reader's link is gone.
    void require_live_reader() const;

    tagwire::RfidDevice reader_;
    std::atomic<bool> active_{false};
    std::atomic<bool> has_read_pad_{false};
    bool step_active_ = false;  // the guards' reading of active_, loop thread only
    nvhw::SharedSlot<const TagSet> current_tags_{std::make_shared<const TagSet>()};
};

}  // namespace rfid
