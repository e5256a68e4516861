#pragma once
// A whole workstation without hardware: the described cameras on the camera simulator, the
// serial devices on pseudo-terminals that the serial scan lists with their USB identities
// (those with the Tagplate's being simulated tag reader pads, those with the Arduino Uno's
// simulated motion controllers), and the stand-in backend on loopback, whose unit lookup
// forms the described units; on request, a tag board on its own loopback address.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/ports.hpp"
#include "sim/backend/standin_backend.hpp"
#include "sim/camera_simulator.hpp"
#include "sim/motion_controller.hpp"
#include "sim/pseudo_terminal.hpp"
#include "sim/tag_board.hpp"
#include "sim/tagplate_reader.hpp"
#include "sim/workstation/description.hpp"

namespace sim::workstation {

// A serial device's far end: what a port on `port.device` talks to. A device with the
// Tagplate's USB identity is a simulated pad, one with the Arduino Uno's a simulated motion
// controller wired to its unit's first camera; each plays its own end of its port (a replug
// moves it to a new path). Any other is a bare link a test plays.
struct SimulatedSerialDevice {
    serial::PortInfo port;                         // as described, on the port the device had first
    std::unique_ptr<PseudoTerminal> link;          // only for a bare link
    std::shared_ptr<TagplateReader> pad;           // only for a pad
    std::shared_ptr<MotionController> controller;  // only for a motion controller

    bool plugged() const;
    // The path of the device's port now.
    std::string path() const;
    // The device's port as the serial scan lists it now; none while unplugged.
    std::optional<serial::PortInfo> listed_port() const;
};

class SimulatedWorkstation {
  public:
    // Puts the described cameras on the process's camera simulator (installing it as the
    // camera SDK if need be) and makes the simulated devices the serial layer's only ports,
    // both for the object's lifetime; one workstation at a time. The stand-in backend
    // serves on a free loopback port; `backend_log` gets its request lines.
    explicit SimulatedWorkstation(Description description,
                                  std::function<void(std::string_view)> backend_log = {});
    ~SimulatedWorkstation();
    SimulatedWorkstation(const SimulatedWorkstation&) = delete;
    SimulatedWorkstation& operator=(const SimulatedWorkstation&) = delete;

    const Description& description() const { return description_; }
    CameraSimulator& cameras() { return *cameras_; }
    // Every described camera, in description order.
    std::vector<std::shared_ptr<SimulatedCamera>> camera_list() const;
    backend::StandinBackend& backend() { return backend_; }
    const std::vector<SimulatedSerialDevice>& serial_devices() const { return serial_devices_; }

    // Starts the workstation's tag board (once); throws when its address cannot be bound.
    TagBoard& start_tag_board(TagBoardSettings settings);
    // The tag board, or null before it started.
    TagBoard* tag_board() { return tag_board_.get(); }

  private:
    Description description_;
    std::shared_ptr<CameraSimulator> cameras_;
    std::vector<SimulatedSerialDevice> serial_devices_;
    serial::ScopedPortSource ports_;
    backend::StandinBackend backend_;
    std::unique_ptr<TagBoard> tag_board_;
};

}  // namespace sim::workstation
