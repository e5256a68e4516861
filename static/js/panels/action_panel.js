// The action panel: submits an action (register, authenticate, identify) for the selected unit
// and cancels it, and tells the unit which stone is on the instrument.

import { $, onSubmit, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const STONE_TYPES = ["diamond", "cubic zirconia", "sapphire", "ruby", "emerald"];

export function mount({ state, channel }) {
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
    try {
      const reply = await callService("/action", { method: "POST", body: request, token: state.token });
      state.emit("stone-type", { stoneType: request.params.stoneType, via: `with action ${request.action}` });
      say("action-message", `${reply.message ?? "Accepted."} Transaction ${request.transaction_id ?? "(none)"}: the result arrives below once the stone is centred (READY).`, "ok");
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
    if (!channel.ready("input-message")) return;
    const stoneType = $("input-stone").value;
    channel.emit("user_input", { unit: state.selected, stoneType });
    state.emit("stone-type", { stoneType, via: "user input" });
    say("input-message", `Told ${state.selected} the stone is ${/^[aeiou]/i.test(stoneType) ? "an" : "a"} ${stoneType}; its exposure follows.`, "ok");
  }

  fillChoices();
  newTransactionId();
  showRegistrationFlags();
  state.on("selection", ({ unit }) => { $("action-unit").value = unit ?? ""; });
  onSubmit("action-form", submitAction);
  onSubmit("input-form", sendUserInput);
  $("cancel-action").addEventListener("click", cancelAction);
  $("new-transaction").addEventListener("click", newTransactionId);
  $("action-kind").addEventListener("change", showRegistrationFlags);
}
