#include "nvhw/units/unit_logger_adapter.hpp"

#include <utility>

namespace nvhw {

NVUnitLoggerAdapter::NVUnitLoggerAdapter(std::shared_ptr<Logger> logger, const fsm::Machine& unit)
    : LoggerAdapter(std::move(logger)), unit_(unit) {}

void NVUnitLoggerAdapter::process(LogRecord& record) const {
    record.fields.insert_or_assign("fsm_state", unit_.current_state().name);
}

}  // namespace nvhw
