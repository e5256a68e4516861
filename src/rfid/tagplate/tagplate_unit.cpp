#include "rfid/tagplate/tagplate_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "nvhw/units/serial_port_of.hpp"
#include "nvhw/units/unit_manager.hpp"
#include "tagwire/core/errors.hpp"

namespace rfid {
namespace {

const nvhw::UnitRegistrar<TagplateUnit> registrar{"KTRv1", "K06970"};

std::string written(const TagplateUnit::TagSet& tags) {
    return fmt::format("{{{}}}", fmt::join(tags, ", "));
}

}  // namespace

TagplateUnit::TagplateUnit(std::string serial_number, nvhw::Json hardware,
                           tagwire::RfidDevice::Options reader_options)
    : NVUnit("TagplateUnit", definition(), std::move(serial_number), std::move(hardware)),
      reader_(nvhw::first_serial_port(this->hardware(), "reader"), std::move(reader_options)) {
    enter_initial_state();
}

TagplateUnit::~TagplateUnit() {
    deactivate();
    // Also a reader whose listener has ended still holds its port.
    reader_.disconnect();
}

// Each state's outgoing transitions are tried in the order they are declared here: the stop
// and failure groups come first, then the normal flow of `loop`.
const fsm::Definition& TagplateUnit::definition() {
    static const fsm::Definition definition = [] {
        fsm::Builder<TagplateUnit> b;
        const auto off = b.initial_state("off", "OFF");
        const auto boot = b.state("boot", "BOOT");
        const auto idle = b.state("idle", "IDLE");
        const auto scanning = b.state("scanning", "SCANNING");
        const auto error = b.state("error", "ERROR");
        const auto shutdown = b.final_state("shutdown", "SHUTDOWN");

        const auto to_shutdown =
            b.event("to_shutdown", {off.to(shutdown), boot.to(shutdown), idle.to(shutdown),
                                    scanning.to(shutdown), error.to(shutdown)});
        const auto to_error = b.event("to_error", {off.to(error), boot.to(error), idle.to(error),
                                                   scanning.to(error), error.to_itself()});
        // clang-format off
        b.event("loop", {
            to_shutdown, to_error,
            off.to(boot),
            boot.to(idle),
            idle.to_itself({.unless = {"active"}}),
            idle.to(scanning, {.cond = {"active"}}),
            scanning.to_itself({.cond = {"active"}}),
            scanning.to(idle, {.unless = {"active"}}),
            error.to_itself(),
        });
        // clang-format on
        b.cond(to_shutdown, "shutdown_condition");
        b.cond(to_error, "error_condition");

        bind_base(b);
        b.guard("active", [](const TagplateUnit& unit) { return unit.step_active_; });
        b.callback("on_enter_boot", &TagplateUnit::on_enter_boot)
            .callback("on_enter_scanning", &TagplateUnit::on_enter_scanning);
        return b.build();
    }();
    return definition;
}

void TagplateUnit::on_shutdown() {
    NVUnit::on_shutdown();
    reader_.disconnect();
}

void TagplateUnit::require_live_reader() const {
    if (!reader_.is_connected())
        throw tagwire::DeviceError("The reader is gone: its port is closed or no longer answers");
}

void TagplateUnit::on_enter_scanning() {
    if (execute_once) {
        reader_.send_clear_message();
        if (!reader_.tags_found().empty()) reader_.clear_tags_found();
    }
    TagSet found;
    try {
        logger->debug("Starting scan on state enter");
        const auto tags = reader_.scan(SCAN_TIMEOUT, false);
        found = TagSet(tags.begin(), tags.end());
        logger->debug("Found tags: {}", written(found));
    } catch (const std::exception& error) {
        require_live_reader();
        logger->error("Scan error on state enter: {}", error.what());
        return;
    }
    // What a reader collected before its link went away is no reading of the pad.
    require_live_reader();
    has_read_pad_ = true;
    const auto current = current_tags_.load();
    if (found == *current) return;
    logger->debug("Detected a change in the tags found: new_tags({}) != current_tags({})",
                  written(found), written(*current));
    current_tags_.store(std::make_shared<const TagSet>(std::move(found)));
}

}  // namespace rfid
