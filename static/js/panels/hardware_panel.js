// The hardware panel: the backend URL and bearer token, the hardware scan and stop, and the
// units of the last scan with their Select and Deselect buttons. It keeps the page state's
// selection, token and backend URL. The selection shown is the service's: it follows the
// service's unit_selected and unit_deselected events and what /status names (the status panel's
// service-status), and selects a unit again by itself when a scan has rebuilt it.

import { $, onSubmit, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const SCAN_TIMEOUT_MS = 60_000;  // a scan enumerates devices and waits for the backend

// What a failed backend lookup's reason means, in words: the first pattern that matches the
// reason the service gives ("Backend unit lookup failed: <reason>").
const LOOKUP_FAILURES = [
  [/^401\b/, "the backend refused the bearer token. Check the token."],
  [/^403\b/, "the backend does not allow this token to list units. Check the token."],
  [/^\d{3}\b/, "the backend failed to answer with the unit list. Try again; if it persists, check the backend URL or the backend."],
  [/not JSON/i, "the backend's answer is not JSON: the backend URL may point elsewhere than the backend."],
  [/redirects followed/i, "the backend redirects without end. Check the backend URL."],
  [/Empty reply|reset|Recv failure|Send failure/i, "the backend dropped the connection without answering. Try again."],
  [/connect|resolve|timed out|timeout/i, "the backend cannot be reached at that URL. Check the backend URL and that the backend runs."],
  [/scheme|URL/i, "the backend URL is not a usable http(s) URL. Check it (it ends with \"/\")."],
];
const LOOKUP_FAILED = "Backend unit lookup failed: ";

function scanFailureInWords(failure) {
  const said = failure.message.replace(/ \(HTTP \d+\)$/, "");
  if (said.startsWith(LOOKUP_FAILED)) {
    const reason = said.slice(LOOKUP_FAILED.length);
    const words = LOOKUP_FAILURES.find(([pattern]) => pattern.test(reason))?.[1] ?? "the backend could not tell which units the devices form.";
    return `Hardware scan failed: ${words} The service said: ${reason}. The units stay as they were.`;
  }
  const hint = failure.status === 500
    ? " The token may be malformed (one word, no spaces); the service log tells more."
    : "";
  return `Hardware scan failed: ${failure.message}.${hint}`;
}

export function mount({ state, channel }) {
  let units = [];
  let deselecting = false;  // this page asked to deselect (or to stop the hardware)
  let reselecting = null;   // the unit this page is selecting again after a rebuild

  function renderUnits() {
    const list = $("units");
    // A unit selected on the service (by another page) is listed even if this page did not scan.
    const shown = state.selected && !units.includes(state.selected) ? [...units, state.selected] : units;
    if (!shown.length) {
      list.innerHTML = '<li class="muted">No units. Run a hardware scan.</li>';
      return;
    }
    list.replaceChildren(...shown.map((unit) => {
      const item = document.createElement("li");
      item.dataset.unit = unit;
      const selected = unit === state.selected;
      item.classList.toggle("selected", selected);
      const name = document.createElement("span");
      name.textContent = unit;
      const button = document.createElement("button");
      button.type = "button";
      button.className = selected ? "small secondary" : "small";
      button.textContent = selected ? "Deselect" : "Select";
      button.addEventListener("click", () => (selected ? deselectUnit() : selectUnit(unit)));
      item.append(name, button);
      return item;
    }));
  }

  function selectUnit(unit) {
    if (!channel.ready("units-message")) return;
    say("units-message", `Selecting ${unit}…`);
    channel.emit("select_unit", { unit });
  }

  function deselectUnit() {
    if (!channel.ready("units-message")) return;
    deselecting = true;
    channel.emit("deselect_unit");
  }

  // A unit the service holds selected but not active is one a scan dropped and built anew
  // under the same serial number (it was in ERROR or SHUTDOWN): selecting it again activates it.
  function reselect(unit) {
    if (reselecting === unit || !channel.connected) return;
    reselecting = unit;
    say("units-message", `A scan rebuilt ${unit}; selecting it again…`);
    channel.emit("select_unit", { unit });
  }

  // Brings the page's selection in line with what /status says the service has selected.
  function followService({ record }) {
    const unit = record?.serial_number || null;
    if (unit && record.active) {
      if (unit === state.selected) return;
      state.select(unit);
      say("units-message", `${unit} is selected on the service (by another page or client).`, "ok");
    } else if (unit && unit === state.selected) {
      reselect(unit);
    } else if (state.selected) {
      const lost = state.selected;
      state.forgetSelection("The service has no unit selected.");
      say("units-message", `The service no longer has ${lost} selected.${units.includes(lost) ? " Select it to use it again." : ""}`);
    }
  }

  async function scanHardware() {
    if (!state.token) {
      say("hardware-message", "Enter a bearer token first: the service passes it to the backend, which tells it which units the devices form.", "bad");
      return;
    }
    say("hardware-message", "Scanning the hardware…");
    $("scan").disabled = true;
    try {
      const answer = await callService("/scan_hardware", {
        query: { backend_url: state.backendUrl },
        token: state.token,
        timeoutMs: SCAN_TIMEOUT_MS,
      });
      units = answer.units;
      const gone = state.selected && !units.includes(state.selected) ? "The selected unit is gone after the scan." : "";
      if (gone) state.forgetSelection(gone);
      renderUnits();
      const found = units.length ? `Scan done: ${units.length} unit(s).` : "Scan done: the backend knows no unit for the attached devices.";
      say("hardware-message", gone ? `${found} ${gone}` : found, gone ? "bad" : "ok");
      state.emit("scan", { units });
    } catch (failure) {
      say("hardware-message", scanFailureInWords(failure), "bad");
    } finally {
      $("scan").disabled = false;
    }
  }

  async function stopHardware() {
    deselecting = true;  // the service ends the selection first
    try {
      const { stopped } = await callService("/stop_hardware", { method: "POST" });
      units = [];
      state.forgetSelection("The hardware is stopped.");
      say("hardware-message", stopped ? "All units stopped. Scan again to use them." : "Stopped, but some unit did not end in time (stopped = 0). Scan again to use the hardware.", stopped ? "ok" : "bad");
    } catch (failure) {
      say("hardware-message", `Stopping the hardware failed: ${failure.message}.`, "bad");
    }
  }

  // The credentials the other panels use, kept current as they are typed.
  const readToken = () => { state.token = $("token").value.trim(); };
  const readBackendUrl = () => { state.backendUrl = $("backend-url").value.trim(); };
  $("token").addEventListener("input", readToken);
  $("backend-url").addEventListener("input", readBackendUrl);
  readToken();
  readBackendUrl();

  state.on("simulated", ({ simulated, backendUrl }) => {
    if (simulated && !$("backend-url").value && backendUrl) {
      $("backend-url").value = backendUrl;
      readBackendUrl();
    }
  });
  state.on("selection", renderUnits);
  state.on("service-status", followService);

  if (!channel.available) {
    say("units-message", "The live channel is unavailable: the Socket.IO client (/socket.io/socket.io.min.js) did not load, so units cannot be selected and no preview arrives.", "bad");
  }
  channel.on("connect", () => say("units-message", ""));
  channel.on("connect_error", (failure) => say("units-message", `The live channel cannot connect (${failure.message}); retrying.`, "bad"));
  channel.on("disconnect", () => {
    if (state.selected) state.forgetSelection("The channel dropped; the service deselected the unit.");
  });
  channel.on("error", ({ message } = {}) => {
    reselecting = null;
    say("units-message", `The service refused: ${message}.`, "bad");
  });
  channel.on("unit_selected", ({ unit }) => {
    const again = unit === reselecting;
    reselecting = null;
    state.select(unit);
    say("units-message", again ? `${unit} selected again by the page: a scan had rebuilt it.` : `${unit} selected.`, "ok");
  });
  // Sent to every page when the selection ends, whoever ended it.
  channel.on("unit_deselected", () => {
    const asked = deselecting;
    deselecting = false;
    const unit = state.selected;
    if (asked) {
      state.forgetSelection("No unit selected.");
      say("units-message", "Unit deselected.");
    } else if (unit) {
      state.forgetSelection("The service deselected the unit.");
      say("units-message", `The service deselected ${unit} (another page or client deselected it, or its connection ended). Select it to use it again.`);
    }
  });

  onSubmit("scan-form", scanHardware);
  $("stop-hardware").addEventListener("click", stopHardware);
}
