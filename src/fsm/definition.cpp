#include "fsm/definition.hpp"

#include <algorithm>
#include <stdexcept>

namespace fsm {

std::string_view Event::name() const noexcept { return definition_->events_[index_].name; }

const State& Definition::state(std::string_view id) const {
    const auto found = std::ranges::find(states_, id, &State::id);
    if (found == states_.end())
        throw std::invalid_argument("unknown state '" + std::string(id) + "'");
    return *found;
}

Event Definition::event(std::string_view name) const {
    const auto found = std::ranges::find(events_, name, &EventMembers::name);
    if (found == events_.end())
        throw std::invalid_argument("unknown event '" + std::string(name) + "'");
    return Event(*this, static_cast<std::size_t>(found - events_.begin()));
}

}  // namespace fsm
