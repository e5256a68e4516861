#include "fsm/errors.hpp"

#include <utility>

namespace fsm {

TransitionNotAllowed::TransitionNotAllowed(std::string event, State state)
    : std::runtime_error("Event '" + event + "' is not allowed in state " + state.name),
      event_(std::move(event)),
      state_(std::move(state)) {}

}  // namespace fsm
