// The instrument panel: the facts of the selected unit that the other panels do not show. Its
// state timeline (from the unit's status events), the stone type this page last told it, the
// new pictures of the preview and, on a simulated workstation, what the simulator knows: the
// camera's exposure and frame counters and the workstation's serial devices (GET /sim/devices,
// polled while the workstation is simulated and handed to the other panels as "sim-devices").

import { $, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const TIMELINE_LENGTH = 12;
const DEVICES_POLL_MS = 1000;

export function mount({ state, channel }) {
  const timeline = new StateTimeline($("state-timeline"));
  const facts = new Facts($("instrument-facts"));
  let polling = null;

  async function pollDevices() {
    try {
      const listing = await callService("/sim/devices", { timeoutMs: 3000 });
      state.emit("sim-devices", listing);
      showSimulated(listing);
      say("instrument-message", "");
    } catch (failure) {
      say("instrument-message", `The simulated devices could not be read: ${failure.message}.`, "bad");
    }
  }

  function showSimulated({ cameras = [], serial_devices: serialDevices = [] }) {
    const camera = cameras.find((listed) => listed.acquiring) ?? (cameras.length === 1 ? cameras[0] : null);
    facts.set("exposure", camera ? `${camera.exposure_time} µs (camera ${camera.serial_number})` : "no camera acquires");
    $("frame-counters").replaceChildren(...cameras.flatMap(frameCounters));
    $("serial-devices").replaceChildren(...serialDeviceItems(serialDevices));
  }

  channel.on("status", (record) => {
    if (state.selected && record.serial_number === state.selected) timeline.add(record.state);
  });
  state.on("selection", ({ unit, note }) => {
    if (unit) timeline.follow(unit);
    else timeline.add("not selected", note);
    facts.set("unit", unit ?? "none selected");
  });
  state.on("stone-type", ({ stoneType, via }) => {
    facts.set("stone", `${stoneType} (${via}, ${new Date().toLocaleTimeString()})`);
  });
  state.on("preview-health", ({ rate, newPictures }) => {
    facts.set("pictures", `${newPictures} since selecting · ${rate.toFixed(1)} a second`);
  });
  state.on("simulated", ({ simulated }) => {
    $("simulated-facts").hidden = !simulated;
    clearInterval(polling);
    polling = null;
    if (simulated) {
      pollDevices();
      polling = setInterval(pollDevices, DEVICES_POLL_MS);
    } else {
      facts.set("exposure", "not reported by the service");
    }
  });

  facts.set("unit", "none selected");
  facts.set("stone", "not sent from this page yet");
  facts.set("exposure", "known only on a simulated workstation");
  facts.set("pictures", "none");
}

const FACT_LABELS = {
  unit: "Unit",
  stone: "Stone type told",
  exposure: "Exposure",
  pictures: "New pictures",
};

// Named facts shown as a list of terms, in the order of FACT_LABELS.
class Facts {
  constructor(list) {
    this.list = list;
    this.values = new Map();
  }

  set(name, text) {
    if (this.values.get(name)?.textContent === text) return;
    if (!this.values.has(name)) {
      const detail = document.createElement("dd");
      detail.dataset.fact = name;
      this.values.set(name, detail);
      this.list.replaceChildren(...Object.keys(FACT_LABELS).filter((key) => this.values.has(key))
        .flatMap((key) => [term(FACT_LABELS[key]), this.values.get(key)]));
    }
    this.values.get(name).textContent = text;
  }
}

// The unit's last states with the time each began, newest first.
class StateTimeline {
  constructor(list) {
    this.list = list;
    this.unit = null;
    this.last = null;
  }

  follow(unit) {
    if (unit === this.unit) return;
    this.unit = unit;
    this.last = null;
    this.list.replaceChildren();
  }

  add(state, note = "") {
    if (!state || state === this.last) return;
    if (this.last === null && !this.unit) return;
    this.last = state;
    const item = document.createElement("li");
    item.dataset.state = state;
    const time = document.createElement("time");
    const now = new Date();
    time.dateTime = now.toISOString();
    time.textContent = now.toLocaleTimeString();
    const name = document.createElement("span");
    name.className = "state";
    name.textContent = state;
    item.append(time, name);
    if (note) item.append(Object.assign(document.createElement("span"), { className: "muted", textContent: note }));
    this.list.prepend(item);
    while (this.list.children.length > TIMELINE_LENGTH) this.list.lastElementChild.remove();
  }
}

function frameCounters(camera) {
  const { delivered = 0, incomplete = 0, dropped = 0 } = camera.frames ?? {};
  const detail = document.createElement("dd");
  detail.dataset.camera = camera.serial_number;
  detail.textContent = `${delivered} delivered · ${incomplete} incomplete · ${dropped} dropped` +
    (camera.acquiring ? "" : " (not acquiring)");
  return [term(camera.serial_number), detail];
}

function serialDeviceItems(devices) {
  if (!devices.length) return [Object.assign(document.createElement("li"), { className: "muted", textContent: "none" })];
  return devices.map((device) => {
    const item = document.createElement("li");
    const usb = [device.vendor_id, device.product_id].map(hex).join(":");
    item.textContent = [device.serial_number ?? "no serial number", device.device, device.manufacturer,
      usb, device.description].filter(Boolean).join(" · ");
    return item;
  });
}

function hex(id) {
  return id === null || id === undefined ? "?" : id.toString(16).padStart(4, "0");
}

function term(text) {
  return Object.assign(document.createElement("dt"), { textContent: text });
}
