#pragma once
// An action request the Tarnwick unit accepted: the request, its alignment parameters and the
// emitter of the unit when it accepted it. Web handlers, the loop and the posting worker share
// it; only its transaction id may change after acceptance.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lv/tw/tw_params.hpp"
#include "nvhw/units/unit.hpp"

namespace lv::tw {

class TWAction {
  public:
    TWAction(TWActionRequest request, TWAlignParams params, nvhw::StatusEmitter accepted_emitter)
        : request(std::move(request)),
          params(std::move(params)),
          accepted_emitter(std::move(accepted_emitter)),
          transaction_id_(this->request.transaction_id) {}

    // The request with the transaction id it was accepted with; transaction_id() is current.
    const TWActionRequest request;
    const TWAlignParams params;
    const nvhw::StatusEmitter accepted_emitter;  // may be empty

    std::optional<std::string> transaction_id() const {
        std::lock_guard lock(mutex_);
        return transaction_id_;
    }
    // Takes `id` when the action has none yet and its submission has not been built: true
    // then. A later request may supply the id that the first one lacked.
    bool adopt_transaction_id(const std::string& id) {
        std::lock_guard lock(mutex_);
        if (transaction_id_ || submitted_) return false;
        transaction_id_ = id;
        return true;
    }
    // The id the submission carries; no id is adopted afterwards.
    std::optional<std::string> transaction_id_for_submission() {
        std::lock_guard lock(mutex_);
        submitted_ = true;
        return transaction_id_;
    }

    // Every accepted action gets at most one "action_result": the one who means to give it (by
    // running it, or by reporting that it cannot run) claims it first; true for the first
    // claim only.
    bool claim() { return !claimed_.exchange(true); }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> transaction_id_;
    bool submitted_ = false;
    std::atomic<bool> claimed_{false};
};

}  // namespace lv::tw
