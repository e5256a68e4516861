#pragma once
// The logger of one unit: every record made through it carries the unit's current state.

#include <memory>

#include "fsm/machine.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {

class NVUnitLoggerAdapter : public LoggerAdapter {
  public:
    // `unit` must outlive the adapter (the unit owns it).
    NVUnitLoggerAdapter(std::shared_ptr<Logger> logger, const fsm::Machine& unit);

  protected:
    // Sets the field "fsm_state" to the display name of the unit's state at the time of the call.
    void process(LogRecord& record) const override;

  private:
    const fsm::Machine& unit_;
};

}  // namespace nvhw
