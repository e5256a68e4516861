// The unit status panel: the selected unit's status record, from its status events, from
// /status when a unit is selected or Refresh is pressed, and from a slow poll. The state is
// shown large, then every other field with a readable name; fields this page does not know
// (other instrument models add their own) are shown as they come. A unit that cannot go on
// (ERROR, SHUTDOWN, a lost camera) shows why and what to do next: for ERROR the failure its last
// action result reported, else the unit's last error line in the service log. Each /status
// answer goes to the other panels as service-status.

import { $, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

// Units send their status when it changes, but not on reaching a final state: a slow poll
// shows that too, and a selection made or ended elsewhere (another page, a scan).
const STATUS_POLL_MS = 2000;

const LABELS = {
  model: "Model",
  serial_number: "Serial number",
  active: "Active",
  camera_connected: "Camera connected",
  current_transaction_id: "Transaction id",
  diamond_centered: "Stone centred",
  diam_in_bounds: "Stone within the frame",
  image_has_changes: "Stone moving",
  lid_closed: "Lid closed",
};

const STATE_TONES = {
  READY: "ok",
  PREVIEW: "busy",
  EXEC_ACTION: "busy",
  ERROR: "bad",
  CAMERA_DISCONNECTED: "bad",
  SHUTDOWN: "off",
  OFF: "off",
};

const NEXT_STEP_REBUILD = "Scan the hardware again (Hardware panel) to rebuild it; the page then selects it again by itself.";

// What a state that stops the unit means, and what to do; ERROR's reason is found per failure.
const ADVICE = {
  ERROR: { next: NEXT_STEP_REBUILD },
  SHUTDOWN: { why: "The unit has shut down (its camera came back after being disconnected, or it was stopped).", next: NEXT_STEP_REBUILD },
  CAMERA_DISCONNECTED: { why: "The unit's camera is disconnected.", next: "Connect the camera again: the unit then shuts down, and a hardware scan rebuilds it." },
};

export function mount({ state, channel }) {
  const view = new StatusView({ state: $("unit-state"), time: $("status-time"), fields: $("status-fields") });
  const advice = new AdviceView({ box: $("status-advice"), why: $("status-why"), source: $("status-why-source"), next: $("status-next") });
  let shownRecord = null;
  let shownUnit = null;
  let noteShown = false;     // the panel says why no status is shown: a later 404 keeps it
  let selectionChanges = 0;  // an answer to /status asked before the latest change is stale
  const reasons = new ErrorReasons(() => shownRecord?.state === "ERROR" && showAdvice(shownRecord));

  function show(record, source) {
    if (record.state !== "ERROR" && shownRecord?.state === "ERROR") reasons.forget();
    shownRecord = record;
    view.show(record, source);
    showAdvice(record);
  }

  function showAdvice(record) {
    const stop = ADVICE[record.state];
    if (!stop) return advice.hide();
    const why = record.state === "ERROR" ? reasons.of(record) : { text: stop.why, source: "" };
    advice.show(why, stop.next);
  }

  function clear(note) {
    noteShown = Boolean(note);
    shownRecord = null;
    view.clear(note);
    advice.hide();
  }

  async function refresh() {
    const asked = selectionChanges;
    try {
      const record = await callService("/status");
      if (asked !== selectionChanges) return;
      // A unit selected on the service but not active is not the page's (a scan rebuilt it).
      if (record.active || record.serial_number === state.selected) show(record, "read from /status");
      else clear("No unit is selected on the service.");
      say("status-message", "");
      state.emit("service-status", { record });
    } catch (failure) {
      if (asked !== selectionChanges) return;
      if (failure.status === 404) {
        if (shownRecord || !noteShown) clear("No unit is selected on the service.");
        say("status-message", "");
        state.emit("service-status", { record: null });
      } else {
        say("status-message", `The status could not be read: ${failure.message}.`, "bad");
      }
    }
  }

  channel.on("status", (record) => {
    reasons.noteState(record.state);
    show(record, "status event");
  });
  channel.on("action_result", (result) => reasons.noteResult(result));
  state.on("selection", ({ unit, note }) => {
    ++selectionChanges;
    if (unit !== shownUnit) reasons.forget();
    shownUnit = unit;
    unit ? refresh() : clear(note);
  });
  state.on("scan", refresh);
  $("refresh-status").addEventListener("click", () => {
    reasons.forgetLog();
    refresh();
  });
  refresh();
  setInterval(refresh, STATUS_POLL_MS);
}

// Why the selected unit went to ERROR. A failing action reports its failure in its result just
// before the unit turns to ERROR (its status events then say EXEC_ACTION, ERROR; a failed
// submission comes after the unit went on, and is no reason). Otherwise the unit's loop logged
// it, and the service log (when the service keeps one) has it as the unit's last error line.
class ErrorReasons {
  #failure = null;  // the last action result's failure, or null
  #logged = null;   // the reason read from the log for this ERROR, or null before reading
  #changed;

  constructor(changed) {
    this.#changed = changed;
  }

  noteResult({ action, status_code: code, response }) {
    this.#failure = code === 500 && typeof response?.error === "string"
      ? { text: `the ${action} action failed: ${response.error}`, source: `(its action result at ${new Date().toLocaleTimeString()})` }
      : null;
  }

  // A state from the unit's status events, in their order with the action results.
  noteState(state) {
    if (state !== "EXEC_ACTION" && state !== "ERROR") this.#failure = null;
  }

  forget() {
    this.#failure = null;
    this.forgetLog();
  }

  forgetLog() {
    this.#logged = null;
  }

  of(record) {
    if (this.#failure) return this.#failure;
    if (!this.#logged) {
      const reading = { text: "reading the service log…", source: "" };
      this.#logged = reading;
      this.#readLog(record.model).then((reason) => {
        if (this.#logged !== reading) return;  // forgotten meanwhile
        this.#logged = reason;
        this.#changed();
      });
    }
    return this.#logged;
  }

  async #readLog(model) {
    let text;
    try {
      text = await callService("/logs");
    } catch (failure) {
      return { text: `unknown: the service log could not be read (${failure.message}).`, source: "" };
    }
    if (typeof text !== "string" || !text) {
      return { text: "unknown: the service keeps no log file (start it with --log-file to see the reason here; its console output shows it).", source: "" };
    }
    const line = lastErrorLine(text, `nvhw.${model}`);
    if (!line) return { text: `unknown: the service log has no error line of ${model}.`, source: "" };
    return { text: line.message, source: `(the service log at ${line.time})` };
  }
}

// The last error line of `logger` in the log text (lines "time :: LEVEL :: logger :: message"),
// preferring the "Error: " line with which a unit's loop reports the failure that turned it to
// ERROR; its message without that prefix and the failure's type name.
function lastErrorLine(text, logger) {
  let last = null;
  let lastFailure = null;
  for (const line of text.split("\n")) {
    const [time, level, name, ...message] = line.split(" :: ");
    if (level?.trim() !== "ERROR" || name?.trim() !== logger) continue;
    last = { time: time.replace(/^\S+ /, "").replace(/,\d+$/, ""), message: message.join(" :: ").trim() };
    if (last.message.startsWith("Error: ")) lastFailure = last;
  }
  const found = lastFailure ?? last;
  if (found) found.message = found.message.replace(/^Error: (?:[\w:]*(?:Error|Exception|error): )?/, "");
  return found;
}

class AdviceView {
  constructor({ box, why, source, next }) {
    Object.assign(this, { box, why, source, next });
  }

  show(why, next) {
    this.why.textContent = why.text.charAt(0).toUpperCase() + why.text.slice(1);
    this.source.textContent = why.source;
    this.next.textContent = next;
    this.box.hidden = false;
  }

  hide() {
    this.box.hidden = true;
  }
}

class StatusView {
  constructor({ state, time, fields }) {
    this.state = state;
    this.time = time;
    this.fields = fields;
  }

  show(record, source) {
    const { state, metadata, ...rest } = record;
    this.state.textContent = state ?? "–";
    this.state.dataset.tone = STATE_TONES[state] ?? "";
    this.time.textContent = `${source} at ${new Date().toLocaleTimeString()}`;
    const entries = [...Object.entries(rest), ...Object.entries(metadata ?? {})];
    this.fields.replaceChildren(...entries.flatMap(([key, value]) => fieldRow(key, value)));
  }

  clear(note) {
    this.state.textContent = "–";
    this.state.dataset.tone = "";
    this.time.textContent = note;
    this.fields.replaceChildren();
  }
}

function fieldRow(key, value) {
  const term = document.createElement("dt");
  term.textContent = LABELS[key] ?? key;
  const detail = document.createElement("dd");
  detail.dataset.field = key;
  if (typeof value === "boolean" || (isFlagField(key) && (value === 0 || value === 1))) {
    detail.textContent = value ? "yes" : "no";
    detail.className = value ? "flag on" : "flag off";
  } else if (value === null || value === undefined) {
    detail.textContent = "none";
    detail.className = "muted";
  } else {
    detail.textContent = typeof value === "object" ? JSON.stringify(value) : String(value);
  }
  return [term, detail];
}

// The records send some flags as 1 or 0.
function isFlagField(key) {
  return key === "active" || key === "camera_connected";
}
