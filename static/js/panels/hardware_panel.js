// The hardware panel: the backend URL and bearer token, the hardware scan and stop, and the
// units of the last scan with their Select and Deselect buttons. It keeps the page state's
// selection, token and backend URL.

import { $, onSubmit, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const SCAN_TIMEOUT_MS = 60_000;  // a scan enumerates devices and waits for the backend

export function mount({ state, channel }) {
  let units = [];

  function renderUnits() {
    const list = $("units");
    if (!units.length) {
      list.innerHTML = '<li class="muted">No units. Run a hardware scan.</li>';
      return;
    }
    list.replaceChildren(...units.map((unit) => {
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
    channel.emit("deselect_unit");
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
      if (!units.includes(state.selected)) state.forgetSelection("The selected unit is gone after the scan.");
      renderUnits();
      say("hardware-message", units.length ? `Scan done: ${units.length} unit(s).` : "Scan done: the backend knows no unit for the attached devices.", "ok");
    } catch (failure) {
      const hint = failure.status === 500
        ? " The token may be malformed, or the backend could not be reached or answered badly; the service log tells which."
        : "";
      say("hardware-message", `Hardware scan failed: ${failure.message}.${hint}`, "bad");
    } finally {
      $("scan").disabled = false;
    }
  }

  async function stopHardware() {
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

  if (!channel.available) {
    say("units-message", "The live channel is unavailable: the Socket.IO client (/socket.io/socket.io.min.js) did not load, so units cannot be selected and no preview arrives.", "bad");
  }
  channel.on("connect", () => say("units-message", ""));
  channel.on("connect_error", (failure) => say("units-message", `The live channel cannot connect (${failure.message}); retrying.`, "bad"));
  channel.on("disconnect", () => {
    if (state.selected) state.forgetSelection("The channel dropped; the service deselected the unit.");
  });
  channel.on("error", ({ message } = {}) => say("units-message", `The service refused: ${message}.`, "bad"));
  channel.on("unit_selected", ({ unit }) => {
    state.select(unit);
    say("units-message", `${unit} selected.`, "ok");
  });
  channel.on("unit_deselected", () => {
    state.forgetSelection("No unit selected.");
    say("units-message", "Unit deselected.");
  });

  onSubmit("scan-form", scanHardware);
  $("stop-hardware").addEventListener("click", stopHardware);
}
