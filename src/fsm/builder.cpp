#include "fsm/builder.hpp"

#include <algorithm>
#include <deque>
#include <string_view>

namespace fsm {
namespace {

constexpr std::string_view enter_prefix = "on_enter_";
constexpr std::string_view exit_prefix = "on_exit_";
constexpr std::string_view generic_exit = "on_exit_state";
constexpr std::string_view generic_transition = "on_transition";

template <class Range>
bool declares(const Range& named, std::string_view name) {
    return std::ranges::any_of(named, [&](const auto& entry) { return entry.name == name; });
}

template <class Range, class Iterator>
std::size_t position(const Range& range, Iterator found) {
    return static_cast<std::size_t>(found - std::ranges::begin(range));
}

}  // namespace

Transitions StateRef::to(const StateRef& target, Guards guards) const {
    if (target.builder_ != builder_) throw DefinitionError("target state of another definition");
    return builder_->add_transition(index_, target.index_, std::move(guards));
}

StateRef DefinitionBuilder::initial_state(std::string id, std::string name) {
    if (const auto initial = std::ranges::find_if(states_, &State::initial);
        initial != states_.end()) {
        throw DefinitionError("second initial state '" + id + "' after '" + initial->id + "'");
    }
    return add_state({std::move(id), std::move(name), true, false});
}

StateRef DefinitionBuilder::state(std::string id, std::string name) {
    return add_state({std::move(id), std::move(name), false, false});
}

StateRef DefinitionBuilder::final_state(std::string id, std::string name) {
    return add_state({std::move(id), std::move(name), false, true});
}

StateRef DefinitionBuilder::add_state(State state) {
    if (std::ranges::find(states_, state.id, &State::id) != states_.end()) {
        throw DefinitionError("state '" + state.id + "' is declared twice");
    }
    // Its exit callback would be on_exit_state, the generic one.
    if (state.id == "state") {
        throw DefinitionError("state id '" + state.id + "' is reserved");
    }
    states_.push_back(std::move(state));
    return StateRef(*this, states_.size() - 1);
}

Transitions DefinitionBuilder::add_transition(std::size_t source, std::size_t target,
                                              Guards guards) {
    DraftTransition transition{source, target, {}};
    for (auto& name : guards.cond) transition.checks.push_back({std::move(name), true});
    for (auto& name : guards.unless) transition.checks.push_back({std::move(name), false});
    transitions_.push_back(std::move(transition));
    return Transitions(*this, {transitions_.size() - 1});
}

Transitions DefinitionBuilder::event(std::string name, std::initializer_list<Transitions> members) {
    if (declares(events_, name)) throw DefinitionError("event '" + name + "' is declared twice");
    std::vector<std::size_t> indices;
    for (const auto& part : members) {
        for (const std::size_t index : own(part)) {
            if (std::ranges::find(indices, index) == indices.end()) indices.push_back(index);
        }
    }
    events_.push_back({std::move(name), indices});
    return Transitions(*this, std::move(indices));
}

void DefinitionBuilder::cond(const Transitions& group, std::string guard) {
    for (const std::size_t index : own(group)) transitions_[index].checks.push_back({guard, true});
}

void DefinitionBuilder::add_guard(std::string name, detail::Guard guard) {
    if (declares(guards_, name)) throw DefinitionError("guard '" + name + "' is bound twice");
    guards_.push_back({std::move(name), std::move(guard)});
}

void DefinitionBuilder::add_callback(std::string name, detail::Callback callback) {
    if (declares(callbacks_, name)) throw DefinitionError("callback '" + name + "' is bound twice");
    callbacks_.push_back({std::move(name), std::move(callback)});
}

const std::vector<std::size_t>& DefinitionBuilder::own(const Transitions& transitions) const {
    if (transitions.builder_ != this) throw DefinitionError("transitions of another definition");
    return transitions.indices_;
}

std::string DefinitionBuilder::describe(const DraftTransition& transition) const {
    return "transition " + states_[transition.source].id + " -> " + states_[transition.target].id;
}

Definition DefinitionBuilder::build(std::function<bool(const Machine&)> fits_model) const {
    check_states();
    Definition definition;
    definition.states_ = states_;
    definition.initial_ = position(states_, std::ranges::find_if(states_, &State::initial));
    definition.transitions_ = resolve_transitions();
    definition.outgoing_.resize(states_.size());
    for (std::size_t index = 0; index < transitions_.size(); ++index) {
        definition.outgoing_[transitions_[index].source].push_back(index);
    }
    for (const auto& event : events_) {
        std::vector<bool> members(transitions_.size(), false);
        for (const std::size_t index : event.value) members[index] = true;
        definition.events_.push_back({event.name, std::move(members)});
    }
    for (const auto& guard : guards_) definition.guards_.push_back(guard.value);
    bind_callbacks(definition);
    definition.fits_model_ = std::move(fits_model);
    return definition;
}

// One initial state, final states without outgoing transitions, every state reachable.
void DefinitionBuilder::check_states() const {
    const auto initial = std::ranges::find_if(states_, &State::initial);
    if (initial == states_.end()) throw DefinitionError("no initial state");
    for (const auto& transition : transitions_) {
        if (states_[transition.source].final) {
            throw DefinitionError("final state '" + states_[transition.source].id +
                                  "' has an outgoing " + describe(transition));
        }
    }
    std::vector<bool> reached(states_.size(), false);
    std::deque<std::size_t> pending{position(states_, initial)};
    reached[pending.front()] = true;
    while (!pending.empty()) {
        const std::size_t state = pending.front();
        pending.pop_front();
        for (const auto& transition : transitions_) {
            if (transition.source == state && !reached[transition.target]) {
                reached[transition.target] = true;
                pending.push_back(transition.target);
            }
        }
    }
    for (std::size_t index = 0; index < states_.size(); ++index) {
        if (!reached[index]) {
            throw DefinitionError("state '" + states_[index].id + "' is not reachable from '" +
                                  initial->id + "'");
        }
    }
}

// Guard names become indices; a transition that no event lists could never be taken.
std::vector<Definition::Transition> DefinitionBuilder::resolve_transitions() const {
    std::vector<Definition::Transition> resolved;
    for (std::size_t index = 0; index < transitions_.size(); ++index) {
        const auto& draft = transitions_[index];
        const bool listed = std::ranges::any_of(events_, [&](const auto& event) {
            return std::ranges::find(event.value, index) != event.value.end();
        });
        if (!listed) throw DefinitionError(describe(draft) + " belongs to no event");
        Definition::Transition transition{draft.source, draft.target, {}};
        for (const auto& check : draft.checks) {
            const auto guard = std::ranges::find(guards_, check.name, &Named<detail::Guard>::name);
            if (guard == guards_.end()) {
                throw DefinitionError("guard '" + check.name + "' of " + describe(draft) +
                                      " is not bound");
            }
            transition.checks.push_back({position(guards_, guard), check.value});
        }
        resolved.push_back(std::move(transition));
    }
    return resolved;
}

void DefinitionBuilder::bind_callbacks(Definition& definition) const {
    definition.state_callbacks_.resize(states_.size());
    const auto state_named = [&](std::string_view name,
                                 std::string_view prefix) -> Definition::StateCallbacks* {
        if (!name.starts_with(prefix)) return nullptr;
        const auto state = std::ranges::find(states_, name.substr(prefix.size()), &State::id);
        if (state == states_.end()) return nullptr;
        return &definition.state_callbacks_[position(states_, state)];
    };
    for (const auto& [name, callback] : callbacks_) {
        if (name == generic_exit) {
            definition.on_exit_state_ = callback;
        } else if (name == generic_transition) {
            definition.on_transition_ = callback;
        } else if (auto* entered = state_named(name, enter_prefix)) {
            entered->on_enter = callback;
        } else if (auto* left = state_named(name, exit_prefix)) {
            left->on_exit = callback;
        } else {
            throw DefinitionError("callback '" + name + "' names no callback of this definition");
        }
    }
}

}  // namespace fsm
