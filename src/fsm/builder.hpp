#pragma once
// Declaring a machine once per model class. Transitions are declared on states; events list
// transitions and earlier events (so a transition may belong to several events); group guards
// and the model's named guards and callbacks are bound on the builder:
//
//   const fsm::Definition& Door::definition() {
//       static const fsm::Definition definition = [] {
//           fsm::Builder<Door> b;
//           const auto closed = b.initial_state("closed", "CLOSED");
//           const auto open = b.state("open", "OPEN");
//           const auto to_open = b.event("to_open", {closed.to(open, {.cond = {"unlocked"}})});
//           b.event("toggle", {to_open, open.to(closed), closed.to_itself()});
//           b.cond(to_open, "powered");
//           b.guard("unlocked", &Door::unlocked).guard("powered", &Door::powered);
//           b.callback("on_enter_open", &Door::on_enter_open);
//           return b.build();
//       }();
//       return definition;
//   }
//
// A state's outgoing transitions keep the order in which they were declared (the order of the
// to() calls), whatever their order inside an event. Names are resolved, and the definition
// checked, by build(), which throws DefinitionError.

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fsm/definition.hpp"
#include "fsm/errors.hpp"
#include "fsm/machine.hpp"
#include "fsm/state.hpp"

namespace fsm {

class DefinitionBuilder;

// The guard names of one transition.
struct Guards {
    std::vector<std::string> cond = {};    // each must be true
    std::vector<std::string> unless = {};  // each must be false
};

// Transitions declared on one builder: a transition, or the members of an event.
class Transitions {
  private:
    friend class DefinitionBuilder;
    Transitions(const DefinitionBuilder& builder, std::vector<std::size_t> indices)
        : builder_(&builder), indices_(std::move(indices)) {}

    const DefinitionBuilder* builder_;
    std::vector<std::size_t> indices_;
};

// A state being declared; transitions leave it with to() and to_itself().
class StateRef {
  public:
    Transitions to(const StateRef& target, Guards guards = {}) const;
    // A self-transition: external, so its exit and enter callbacks run each time it is taken.
    Transitions to_itself(Guards guards = {}) const { return to(*this, std::move(guards)); }

  private:
    friend class DefinitionBuilder;
    StateRef(DefinitionBuilder& builder, std::size_t index) : builder_(&builder), index_(index) {}

    DefinitionBuilder* builder_;
    std::size_t index_;
};

// The part of declaring that does not depend on the model class; see Builder.
class DefinitionBuilder {
  public:
    DefinitionBuilder(const DefinitionBuilder&) = delete;
    DefinitionBuilder& operator=(const DefinitionBuilder&) = delete;

    StateRef initial_state(std::string id, std::string name);
    StateRef state(std::string id, std::string name);
    StateRef final_state(std::string id, std::string name);

    // Declares an event whose members are the given transitions and the members of the given
    // events; returns them so that later events can include this one.
    Transitions event(std::string name, std::initializer_list<Transitions> members);

    // Adds a guard that must be true to every transition of `group`, under every event that
    // takes the transition. It is checked after the transition's own cond and unless.
    void cond(const Transitions& group, std::string guard);

  protected:
    DefinitionBuilder() = default;
    ~DefinitionBuilder() = default;

    void add_guard(std::string name, detail::Guard guard);
    void add_callback(std::string name, detail::Callback callback);
    Definition build(std::function<bool(const Machine&)> fits_model) const;

  private:
    friend class StateRef;

    template <class T>
    struct Named {
        std::string name;
        T value;
    };
    struct DraftTransition {
        std::size_t source;
        std::size_t target;
        std::vector<Named<bool>> checks;  // guard name and the result it must give
    };

    StateRef add_state(State state);
    Transitions add_transition(std::size_t source, std::size_t target, Guards guards);
    const std::vector<std::size_t>& own(const Transitions& transitions) const;
    std::string describe(const DraftTransition& transition) const;
    void check_states() const;
    void bind_callbacks(Definition& definition) const;
    std::vector<Definition::Transition> resolve_transitions() const;

    std::vector<State> states_;
    std::vector<DraftTransition> transitions_;
    std::vector<Named<std::vector<std::size_t>>> events_;
    std::vector<Named<detail::Guard>> guards_;
    std::vector<Named<detail::Callback>> callbacks_;
};

// Guards and callbacks are bound to a member function, a data member or any callable on the
// model; one that declares a `const EventData&` parameter receives the event's data.
template <class F, class Model>
concept TakesEventData = std::invocable<const F&, Model&, const EventData&>;

template <class F, class Model>
concept BindableTo = TakesEventData<F, Model> || std::invocable<const F&, Model&>;

namespace detail {
template <class Model, class F>
decltype(auto) invoke_bound(const F& f, Model& model, const EventData& data) {
    if constexpr (TakesEventData<F, Model>) {
        return std::invoke(f, model, data);
    } else {
        return std::invoke(f, model);
    }
}
}  // namespace detail

template <class Model>
class Builder : public DefinitionBuilder {
    static_assert(std::derived_from<Model, Machine>, "a model derives from fsm::Machine");

  public:
    Builder() = default;

    // Guard names are those of Guards and cond(); the guard gives a flag.
    template <class F>
    requires BindableTo<F, Model> Builder& guard(std::string name, F f) {
        add_guard(std::move(name), [f = std::move(f)](Machine& machine, const EventData& data) {
            return static_cast<bool>(detail::invoke_bound(f, static_cast<Model&>(machine), data));
        });
        return *this;
    }

    // Callback names: on_exit_state, on_transition, on_exit_<state id>, on_enter_<state id>.
    // A callback that is not bound is skipped.
    template <class F>
    requires BindableTo<F, Model> Builder& callback(std::string name, F f) {
        add_callback(std::move(name), [f = std::move(f)](Machine& machine, const EventData& data) {
            detail::invoke_bound(f, static_cast<Model&>(machine), data);
        });
        return *this;
    }

    Definition build() const {
        return DefinitionBuilder::build(
            [](const Machine& machine) { return dynamic_cast<const Model*>(&machine) != nullptr; });
    }
};

}  // namespace fsm
