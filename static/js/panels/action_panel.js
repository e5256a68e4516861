// The action panel: submits an action (register, authenticate, identify) for the selected unit
// and cancels it, and tells the unit which stone is on the instrument. An accepted action is
// announced as `action-accepted`; the results panel follows it until its result is in. For a
// Tarnwick unit it also offers "align", sends the region of interest with the action and the
// exposure with the user input.

import { $, onSubmit, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const STONE_TYPES = ["diamond", "cubic zirconia", "sapphire", "ruby", "emerald"];

export function mount({ state, channel }) {
  let accepted = 0;           // the actions accepted so far, for their ids
  let announced = null;       // the id of the accepted action the message line speaks of
  let lastRegistered = null;  // the transaction id of the last successful registration
  let tarnwick = false;       // the selected unit is a Tarnwick instrument
  function fillChoices() {
    for (const select of document.querySelectorAll("#action-panel select.stone-types")) {
      select.replaceChildren(...STONE_TYPES.map((name) => new Option(name, name)));
    }
    for (const select of document.querySelectorAll("#action-panel select.tristate")) {
      select.replaceChildren(new Option("not set", ""), new Option("yes", "true"), new Option("no", "false"));
    }
  }

  function newTransactionId() {
    const bytes = crypto.getRandomValues(new Uint8Array(6));
    $("transaction-id").value = "tx-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function showRegistrationFlags() {
    const registering = $("action-kind").value === "fp";
    $("registration-flags").disabled = !registering;
  }

  function tristate(id) {
    const value = $(id).value;
    return value === "" ? null : value === "true";
  }

  function actionRequest() {
    const action = $("action-kind").value;
    const params = { stoneType: $("action-stone").value };
    if (action === "fp") {
      params.first_registration = tristate("first-registration");
      params.second_registration = tristate("second-registration");
    }
    if (tarnwick && state.roi) params.roi = state.roi;
    return {
      url: state.backendUrl,
      serial_number: state.selected,
      action,
      transaction_id: $("transaction-id").value.trim() || null,
      params,
    };
  }

  // Words for what keeps an action or a cancel from being sent, or null when nothing does.
  function missingForAction(needsBackend) {
    if (!state.selected) return "Select a unit first.";
    if (!needsBackend) return null;
    if (!state.token) return "Enter the bearer token in the Hardware panel: the unit submits the image with it.";
    const url = state.backendUrl;
    if (!url) return "Enter the backend URL in the Hardware panel: the unit submits the image there.";
    if (!url.endsWith("/")) return "The backend URL must end with \"/\": the action's endpoint is appended to it.";
    return null;
  }

  async function submitAction() {
    const missing = missingForAction(true);
    if (missing) {
      say("action-message", missing, "bad");
      return;
    }
    const request = actionRequest();
    const sentAt = Date.now();
    try {
      const reply = await callService("/action", { method: "POST", body: request, token: state.token });
      state.emit("stone-type", { stoneType: request.params.stoneType, via: `with action ${request.action}` });
      announced = `${Date.now()}-${++accepted}`;
      say("action-message", `${reply.message ?? "Accepted."} ${transactionText(request.transaction_id)} waits under Action results.`, "ok");
      state.emit("action-accepted", {
        id: announced,
        unit: request.serial_number,
        kind: request.action,
        transactionId: request.transaction_id,
        submittedAt: sentAt,
      });
      newTransactionId();
    } catch (failure) {
      say("action-message", `The action was refused: ${failure.message}.`, "bad");
    }
  }

  async function cancelAction() {
    const missing = missingForAction(false);
    if (missing) {
      say("action-message", missing, "bad");
      return;
    }
    try {
      const reply = await callService("/cancel", { method: "POST", body: { serial_number: state.selected } });
      say("action-message", `Cancel: ${typeof reply === "string" ? reply : JSON.stringify(reply)}`);
    } catch (failure) {
      say("action-message", `The cancel was refused: ${failure.message}.`, "bad");
    }
  }

  function sendUserInput() {
    if (!state.selected) {
      say("input-message", "Select a unit first.", "bad");
      return;
    }
    const exposure = tarnwick ? userExposure() : undefined;
    if (exposure === false || !channel.ready("input-message")) return;
    const stoneType = $("input-stone").value;
    channel.emit("user_input", { unit: state.selected, ...(tarnwick && { exposure }), stoneType });
    state.emit("stone-type", { stoneType, via: "user input" });
    const told = `Told ${state.selected} the stone is ${/^[aeiou]/i.test(stoneType) ? "an" : "a"} ${stoneType}`;
    say("input-message", exposure ? `${told}, exposure ${exposure} µs.` : `${told}; its exposure follows.`, "ok");
  }

  // The exposure typed in µs, null when empty (the unit scales its own), false when refused.
  function userExposure() {
    const input = $("input-exposure");
    if (input.value.trim() === "" && !input.validity.badInput) return null;
    const exposure = Number(input.value);
    if (input.validity.badInput || !(exposure > 0)) {
      say("input-message", "The exposure must be a positive number of microseconds, or empty for the stone type's own.", "bad");
      input.focus();
      return false;
    }
    return exposure;
  }

  // Only a Tarnwick unit aligns on its own and takes an exposure from the user.
  function offerTarnwick(shown) {
    tarnwick = shown;
    const align = $("action-kind").querySelector("option[value=align]");
    align.hidden = align.disabled = !shown;
    if (!shown && $("action-kind").value === "align") {
      $("action-kind").value = "fp";
      showRegistrationFlags();
    }
    $("input-exposure-label").hidden = !shown;
  }

  // The accepted action's message gives way to its result; a registration's id is kept.
  function noteResult({ result, restored }) {
    const { id, kind, code, response } = result;
    const succeeded = code >= 200 && code < 300;
    if (kind === "fp" && succeeded && response?.status === "registered" && typeof response.ID === "string") {
      lastRegistered = response.ID;
      $("use-registered").disabled = false;
      $("use-registered").title = `Use ${lastRegistered}, the transaction id of the last registration`;
    }
    if (restored || id !== announced) return;
    announced = null;
    say("action-message", `${transactionText(result.transactionId)} (${kind}): answered ${code}, under Action results.`, succeeded ? "ok" : "bad");
  }

  // Registering the same id again says nothing new, so the kind turns to Authenticate.
  function useLastRegistered() {
    $("transaction-id").value = lastRegistered;
    const switched = $("action-kind").value === "fp";
    if (switched) {
      $("action-kind").value = "auth";
      showRegistrationFlags();
    }
    say("action-message", `Transaction id ${lastRegistered} of the last registration${switched ? "; kind set to Authenticate" : ""}.`);
  }

  fillChoices();
  newTransactionId();
  showRegistrationFlags();
  state.on("selection", ({ unit }) => { $("action-unit").value = unit ?? ""; });
  state.on("action-result", noteResult);
  state.on("unit-model", ({ tarnwick: shown }) => offerTarnwick(shown));
  state.on("simulated", ({ simulated }) => { $("standin-rules").hidden = !simulated; });
  onSubmit("action-form", submitAction);
  onSubmit("input-form", sendUserInput);
  $("cancel-action").addEventListener("click", cancelAction);
  $("new-transaction").addEventListener("click", newTransactionId);
  $("use-registered").addEventListener("click", useLastRegistered);
  $("action-kind").addEventListener("change", showRegistrationFlags);
}

function transactionText(id) {
  return id ? `Transaction ${id}` : "The action without a transaction id";
}
