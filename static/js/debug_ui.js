// The service console: every capability of the service from one page. HTTP routes for
// commands, the /lv Socket.IO channel for selection, preview, status and results.

import { callService } from "./service_api.js";
import { Preview } from "./preview.js";
import { ScenePanel } from "./scene_panel.js";
import { StatusView } from "./status_view.js";

const STONE_TYPES = ["diamond", "cubic zirconia", "sapphire", "ruby", "emerald"];
const MAX_RESULTS = 50;
const SCAN_TIMEOUT_MS = 60_000;  // a scan enumerates devices and waits for the backend
// Units send their status when it changes, but not on reaching a final state: a slow poll
// shows that too.
const STATUS_POLL_MS = 2000;

const $ = (id) => document.getElementById(id);

const page = {
  units: [],
  selected: null,  // serial number of the unit this page selected
  socket: null,
};

const preview = new Preview({ canvas: $("preview"), empty: $("preview-empty"), rate: $("fps"), message: $("preview-message") });
const statusView = new StatusView({ state: $("unit-state"), time: $("status-time"), fields: $("status-fields") });
const scene = new ScenePanel({
  panel: $("scene-panel"),
  cameras: $("scene-cameras"),
  behaviourForm: $("behaviour-form"),
  failure: $("backend-failure"),
  delay: $("backend-delay"),
  message: $("scene-message"),
  refresh: $("refresh-scene"),
});

function say(id, text, tone = "") {
  const line = $(id);
  line.textContent = text;
  line.dataset.tone = tone;
}

function badge(id, text, tone) {
  const element = $(id);
  element.textContent = text;
  element.className = `badge ${tone}`;
}

function fillChoices() {
  for (const select of document.querySelectorAll("select.stone-types")) {
    select.replaceChildren(...STONE_TYPES.map((name) => new Option(name, name)));
  }
  for (const select of document.querySelectorAll("select.tristate")) {
    select.replaceChildren(new Option("not set", ""), new Option("yes", "true"), new Option("no", "false"));
  }
}

// Health and mode

async function checkHealth() {
  const wasDown = $("health").classList.contains("bad");
  try {
    $("version").textContent = (await callService("/api/ping")).version;
    badge("health", "service running", "ok");
    if (wasDown) await detectSimulation();
  } catch (failure) {
    badge("health", "service unreachable", "bad");
    $("health").title = failure.message;
  }
}

async function detectSimulation() {
  const simulated = await scene.detect();
  $("sim-badge").hidden = !simulated;
  $("preview-hint").hidden = !simulated;
  preview.dragEnabled = simulated;
  if (simulated && !$("backend-url").value && scene.backendUrl) $("backend-url").value = scene.backendUrl;
}

// Hardware and units

function token() {
  return $("token").value.trim();
}

async function scanHardware() {
  if (!token()) {
    say("hardware-message", "Enter a bearer token first: the service passes it to the backend, which tells it which units the devices form.", "bad");
    return;
  }
  say("hardware-message", "Scanning the hardware…");
  $("scan").disabled = true;
  try {
    const { units } = await callService("/scan_hardware", {
      query: { backend_url: $("backend-url").value.trim() },
      token: token(),
      timeoutMs: SCAN_TIMEOUT_MS,
    });
    page.units = units;
    if (!units.includes(page.selected)) forgetSelection("The selected unit is gone after the scan.");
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
    page.units = [];
    forgetSelection("The hardware is stopped.");
    renderUnits();
    say("hardware-message", stopped ? "All units stopped. Scan again to use them." : "Stopped, but some unit did not end in time (stopped = 0). Scan again to use the hardware.", stopped ? "ok" : "bad");
  } catch (failure) {
    say("hardware-message", `Stopping the hardware failed: ${failure.message}.`, "bad");
  }
}

function renderUnits() {
  const list = $("units");
  if (!page.units.length) {
    list.innerHTML = '<li class="muted">No units. Run a hardware scan.</li>';
    return;
  }
  list.replaceChildren(...page.units.map((unit) => {
    const item = document.createElement("li");
    item.dataset.unit = unit;
    const selected = unit === page.selected;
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

function channelReady(messageId) {
  if (page.socket?.connected) return true;
  say(messageId, "The live channel to the service is not connected; wait for it or reload the page.", "bad");
  return false;
}

function selectUnit(unit) {
  if (!channelReady("units-message")) return;
  say("units-message", `Selecting ${unit}…`);
  page.socket.emit("select_unit", { unit });
}

function deselectUnit() {
  if (!channelReady("units-message")) return;
  page.socket.emit("deselect_unit");
}

function forgetSelection(note) {
  page.selected = null;
  $("action-unit").value = "";
  preview.clear(note);
  statusView.clear(note);
  renderUnits();
}

// Status

async function refreshStatus() {
  try {
    statusView.show(await callService("/status"), "read from /status");
    say("status-message", "");
  } catch (failure) {
    if (failure.status === 404) {
      statusView.clear("No unit is selected on the service.");
      say("status-message", "");
    } else {
      say("status-message", `The status could not be read: ${failure.message}.`, "bad");
    }
  }
}

// Actions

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
    url: $("backend-url").value.trim(),
    serial_number: page.selected,
    action,
    transaction_id: $("transaction-id").value.trim() || null,
    params,
  };
}

// Words for what keeps an action or a cancel from being sent, or null when nothing does.
function missingForAction(needsBackend) {
  if (!page.selected) return "Select a unit first.";
  if (!needsBackend) return null;
  if (!token()) return "Enter the bearer token in the Hardware panel: the unit submits the image with it.";
  const url = $("backend-url").value.trim();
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
    const reply = await callService("/action", { method: "POST", body: request, token: token() });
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
    const reply = await callService("/cancel", { method: "POST", body: { serial_number: page.selected } });
    say("action-message", `Cancel: ${typeof reply === "string" ? reply : JSON.stringify(reply)}`);
  } catch (failure) {
    say("action-message", `The cancel was refused: ${failure.message}.`, "bad");
  }
}

function sendUserInput() {
  if (!page.selected) {
    say("input-message", "Select a unit first.", "bad");
    return;
  }
  if (!channelReady("input-message")) return;
  const stoneType = $("input-stone").value;
  page.socket.emit("user_input", { unit: page.selected, stoneType });
  say("input-message", `Told ${page.selected} the stone is a ${stoneType}; its exposure follows.`, "ok");
}

function addResult({ action, status_code: code, response }) {
  const list = $("results");
  list.querySelector(".muted")?.remove();
  const item = document.createElement("li");
  const details = document.createElement("details");
  details.open = true;
  const summary = document.createElement("summary");
  const tone = code >= 200 && code < 300 ? "ok" : "bad";
  summary.innerHTML = `<span class="badge ${tone}"></span> <strong></strong> <span class="muted"></span>`;
  summary.querySelector(".badge").textContent = code;
  summary.querySelector("strong").textContent = action;
  summary.querySelector(".muted").textContent = new Date().toLocaleTimeString();
  const body = document.createElement("pre");
  body.textContent = JSON.stringify(response, null, 2);
  details.append(summary, body);
  item.append(details);
  for (const older of list.querySelectorAll("details")) older.open = false;
  list.prepend(item);
  while (list.children.length > MAX_RESULTS) list.lastElementChild.remove();
}

function clearResults() {
  $("results").innerHTML = '<li class="muted">No result yet.</li>';
}

// Log

async function loadLog() {
  const log = $("log");
  try {
    const text = await callService("/logs");
    log.textContent = text || "The log is empty: file logging is off (start the service with --log-file to keep a log).";
    log.scrollTop = log.scrollHeight;
  } catch (failure) {
    log.textContent = `The log could not be read: ${failure.message}.`;
  }
}

// Live channel

function connectChannel() {
  if (typeof window.io !== "function") {
    badge("channel", "channel unavailable", "bad");
    say("units-message", "The live channel is unavailable: the Socket.IO client (/socket.io/socket.io.min.js) did not load, so units cannot be selected and no preview arrives.", "bad");
    return;
  }
  const socket = window.io("/lv");
  page.socket = socket;
  socket.on("connect", () => {
    badge("channel", "channel connected", "ok");
    say("units-message", "");
  });
  socket.on("connect_error", (failure) => {
    badge("channel", "channel offline", "bad");
    say("units-message", `The live channel cannot connect (${failure.message}); retrying.`, "bad");
  });
  socket.on("disconnect", () => {
    badge("channel", "channel offline", "bad");
    if (page.selected) forgetSelection("The channel dropped; the service deselected the unit.");
  });
  socket.on("error", ({ message } = {}) => say("units-message", `The service refused: ${message}.`, "bad"));
  socket.on("unit_selected", ({ unit }) => {
    page.selected = unit;
    $("action-unit").value = unit;
    renderUnits();
    preview.clear("Waiting for frames…");
    say("units-message", `${unit} selected.`, "ok");
    refreshStatus();
  });
  socket.on("unit_deselected", () => {
    forgetSelection("No unit selected.");
    say("units-message", "Unit deselected.");
  });
  socket.on("frame", (text) => preview.show(text));
  socket.on("status", (record) => statusView.show(record, "status event"));
  socket.on("action_result", addResult);
}

// Wiring

function onSubmit(id, handler) {
  $(id).addEventListener("submit", (event) => {
    event.preventDefault();
    handler();
  });
}

fillChoices();
newTransactionId();
showRegistrationFlags();
onSubmit("scan-form", scanHardware);
onSubmit("action-form", submitAction);
onSubmit("input-form", sendUserInput);
$("stop-hardware").addEventListener("click", stopHardware);
$("cancel-action").addEventListener("click", cancelAction);
$("new-transaction").addEventListener("click", newTransactionId);
$("action-kind").addEventListener("change", showRegistrationFlags);
$("refresh-status").addEventListener("click", refreshStatus);
$("clear-results").addEventListener("click", clearResults);
$("refresh-log").addEventListener("click", loadLog);
preview.onDrag((drag) => scene.dragStone(drag));

connectChannel();
checkHealth();
detectSimulation();
loadLog();
refreshStatus();
setInterval(checkHealth, 5000);
setInterval(() => page.selected && refreshStatus(), STATUS_POLL_MS);
