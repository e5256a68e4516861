// The unit status panel: the selected unit's status record, from its status events, from
// /status when a unit is selected or Refresh is pressed, and from a slow poll. The state is
// shown large, then every other field with a readable name; fields this page does not know
// (other instrument models add their own) are shown as they come.

import { $, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

// Units send their status when it changes, but not on reaching a final state: a slow poll
// shows that too.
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

export function mount({ state, channel }) {
  const view = new StatusView({ state: $("unit-state"), time: $("status-time"), fields: $("status-fields") });

  async function refresh() {
    try {
      view.show(await callService("/status"), "read from /status");
      say("status-message", "");
    } catch (failure) {
      if (failure.status === 404) {
        view.clear("No unit is selected on the service.");
        say("status-message", "");
      } else {
        say("status-message", `The status could not be read: ${failure.message}.`, "bad");
      }
    }
  }

  channel.on("status", (record) => view.show(record, "status event"));
  state.on("selection", ({ unit, note }) => (unit ? refresh() : view.clear(note)));
  $("refresh-status").addEventListener("click", refresh);
  refresh();
  setInterval(() => state.selected && refresh(), STATUS_POLL_MS);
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
