// The scene controls of the simulated workstation (routes under /sim/, present only when the
// service runs with --simulate): the stone of each simulated camera, unplugging and replugging,
// and how the stand-in backend behaves. Whether the workstation is simulated is found here and
// told to the other panels.

import { $, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

export function mount({ state }) {
  const scene = new ScenePanel({
    panel: $("scene-panel"),
    cameras: $("scene-cameras"),
    behaviourForm: $("behaviour-form"),
    failure: $("backend-failure"),
    delay: $("backend-delay"),
    message: $("scene-message"),
    refresh: $("refresh-scene"),
  });
  const detect = async () => state.setSimulated(await scene.detect(), scene.backendUrl);
  state.on("service-back", detect);
  state.on("preview-drag", (drag) => scene.dragStone(drag));
  detect();
}

class ScenePanel {
  constructor({ panel, cameras, behaviourForm, failure, delay, message, refresh }) {
    this.panel = panel;
    this.cameras = cameras;
    this.failure = failure;
    this.delay = delay;
    this.message = message;
    this.devices = [];
    this.backend = null;      // the stand-in backend's behaviour in the last listing
    this.backendUrl = "";     // the stand-in backend's base URL, when the listing gives it
    this.dragTarget = null;   // serial number of the camera whose stone a drag moves
    this.stoneInFlight = false;
    this.pendingStone = null; // the newest stone position asked for while one was on its way

    refresh.addEventListener("click", () => this.refresh());
    behaviourForm.addEventListener("submit", (event) => {
      event.preventDefault();
      this.setBehaviour();
    });
  }

  // Resolves to whether the service runs a simulated workstation, showing the panel if so.
  async detect() {
    let listing;
    try {
      listing = await callService("/sim/devices");
    } catch {
      listing = null;
    }
    this.panel.hidden = listing === null;
    if (listing) this.render(listing);
    return listing !== null;
  }

  async refresh() {
    try {
      this.render(await callService("/sim/devices"));
    } catch (failure) {
      this.say(`The simulated devices could not be listed: ${failure.message}.`);
    }
  }

  render({ cameras = [], backend }) {
    this.devices = cameras;
    if (!cameras.some((camera) => camera.serial_number === this.dragTarget)) {
      this.dragTarget = cameras[0]?.serial_number ?? null;
    }
    this.cameras.replaceChildren(...cameras.map((camera) => this.cameraRow(camera)));
    if (!cameras.length) this.cameras.innerHTML = '<p class="muted">No simulated camera.</p>';
    if (backend) {
      this.backend = backend;
      this.backendUrl = backend.url;
      this.failure.value = backend.failure;
      this.delay.value = backend.delay_ms;
    }
  }

  cameraRow(camera) {
    const row = document.createElement("div");
    row.className = "scene-camera";
    row.dataset.camera = camera.serial_number;
    const { x, y, radius } = camera.stone;
    const { incomplete_every: incompleteEvery = 0, drop_every: dropEvery = 0 } = camera.frame_faults ?? {};
    row.innerHTML = `
      <div class="scene-camera-head">
        <label class="radio" title="Dragging on the preview moves this camera's stone">
          <input type="radio" name="drag-camera"> <span></span>
        </label>
        <span class="badge"></span>
        <button type="button" class="small secondary" data-do="plug"></button>
      </div>
      <div class="scene-stone">
        <label>x <input type="number" name="x" step="1" value="${Math.round(x)}"></label>
        <label>y <input type="number" name="y" step="1" value="${Math.round(y)}"></label>
        <label>radius <input type="number" name="radius" min="1" step="1" value="${Math.round(radius)}"></label>
        <button type="button" class="small" data-do="move">Move</button>
        <button type="button" class="small" data-do="centre">Centre</button>
      </div>
      <div class="scene-stone scene-faults">
        <label title="0: every frame arrives complete">incomplete every
          <input type="number" name="incomplete_every" min="0" step="1" value="${incompleteEvery}"> frames</label>
        <label title="0: no frame is dropped">drop every
          <input type="number" name="drop_every" min="0" step="1" value="${dropEvery}"> frames</label>
        <button type="button" class="small" data-do="faults">Apply</button>
      </div>`;
    const choice = row.querySelector("input[type=radio]");
    choice.checked = camera.serial_number === this.dragTarget;
    choice.addEventListener("change", () => { this.dragTarget = camera.serial_number; });
    row.querySelector(".radio span").textContent = camera.serial_number;
    const plugged = row.querySelector(".badge");
    plugged.textContent = camera.plugged ? "plugged" : "unplugged";
    plugged.classList.add(camera.plugged ? "ok" : "bad");

    // The numbers typed into the fields `names`, or null once one is missing (said in words).
    const numbers = (names) => this.numbers(names.map((name) => row.querySelector(`input[name=${name}]`)));
    const withNumbers = (names, act) => () => {
      const values = numbers(names);
      if (values) act(values);
    };
    const act = {
      move: withNumbers(["x", "y", "radius"], (stone) => this.setStone(camera.serial_number, stone)),
      centre: withNumbers(["radius"], ({ radius }) => this.setStone(camera.serial_number, { ...sensorCentre(camera), radius })),
      plug: () => this.setPlugged(camera.serial_number, !camera.plugged),
      faults: withNumbers(["incomplete_every", "drop_every"], (faults) => this.setFrameFaults(camera.serial_number, faults)),
    };
    row.querySelector("[data-do=plug]").textContent = camera.plugged ? "Unplug" : "Replug";
    for (const button of row.querySelectorAll("button")) {
      button.addEventListener("click", act[button.dataset.do]);
    }
    return row;
  }

  // The values of number fields by name, or null after saying which field is empty or not a
  // number: an empty field is never sent as 0.
  numbers(inputs) {
    const values = {};
    for (const input of inputs) {
      const { label, unit } = FIELD_WORDS[input.name];
      if (input.validity.badInput) return this.refuse(`${label} is not a number: enter a number of ${unit}.`, input);
      if (input.value.trim() === "") return this.refuse(`${label} is empty: enter a number of ${unit}.`, input);
      values[input.name] = Number(input.value);
    }
    return values;
  }

  refuse(text, input) {
    this.say(text, "bad");
    input.focus();
    return null;
  }

  // For drags on the preview: fractions of the picture, which shows the whole sensor. The x
  // and y fields follow the pointer at once. While a move is on its way only the newest
  // position waits, so the stone follows the pointer without a queue building up.
  dragStone({ fx, fy, done }) {
    const camera = this.devices.find((device) => device.serial_number === this.dragTarget);
    if (!camera) {
      this.say("No simulated camera to move the stone of.", "bad");
      return;
    }
    const stone = { x: Math.round(fx * camera.sensor.width), y: Math.round(fy * camera.sensor.height), radius: camera.stone.radius };
    const row = [...this.cameras.querySelectorAll(".scene-camera")].find((element) => element.dataset.camera === camera.serial_number);
    for (const name of ["x", "y"]) row.querySelector(`input[name=${name}]`).value = stone[name];
    this.pendingStone = { sn: camera.serial_number, stone, done };
    if (!this.stoneInFlight) this.sendPendingStone();
  }

  async sendPendingStone() {
    this.stoneInFlight = true;
    while (this.pendingStone) {
      const { sn, stone, done } = this.pendingStone;
      this.pendingStone = null;
      await this.setStone(sn, stone, { quiet: !done });
    }
    this.stoneInFlight = false;
  }

  async setStone(sn, stone, { quiet = false } = {}) {
    await this.post(`/sim/cameras/${encodeURIComponent(sn)}/stone`, stone,
      `Stone of ${sn} at (${stone.x}, ${stone.y}), radius ${stone.radius}.`, quiet);
  }

  async setPlugged(sn, plugged) {
    await this.post(`/sim/cameras/${encodeURIComponent(sn)}/${plugged ? "replug" : "unplug"}`, undefined,
      plugged ? `Camera ${sn} plugged back in.` : `Camera ${sn} unplugged.`);
  }

  async setFrameFaults(sn, faults) {
    const { incomplete_every: incomplete, drop_every: dropped } = faults;
    const words = [
      incomplete > 0 ? `1 frame in ${incomplete} arrives incomplete` : "every frame arrives complete",
      dropped > 0 ? `1 in ${dropped} is dropped` : "none is dropped",
    ];
    await this.post(`/sim/cameras/${encodeURIComponent(sn)}/frame_faults`, faults, `Camera ${sn}: ${words.join(", ")}.`);
  }

  async setBehaviour() {
    const values = this.numbers([this.delay]);
    if (!values) return;
    const body = { failure: this.failure.value, delay_ms: values.delay_ms };
    await this.post("/sim/backend/behaviour", body,
      `Stand-in backend: ${this.failure.selectedOptions[0].textContent}, answers delayed by ${body.delay_ms} ms.`);
  }

  // A refusal (the service's validation of the values, an unknown camera) is shown in red and
  // the fields go back to the values in force.
  async post(path, body, done, quiet = false) {
    try {
      await callService(path, { method: "POST", body });
    } catch (failure) {
      const reason = failure.status === 404 ? "the service has no such simulated device (HTTP 404)" : failure.message;
      this.say(`The scene was not changed: ${reason}.`, "bad");
      await this.restore();
      return;
    }
    if (!quiet) {
      this.say(done, "ok");
      await this.refresh();
    }
  }

  // Shows the service's scene again, keeping the message line; when it cannot be listed, the
  // last listing.
  async restore() {
    try {
      this.render(await callService("/sim/devices"));
    } catch {
      this.render({ cameras: this.devices, backend: this.backend });
    }
  }

  say(text, tone = "") {
    say(this.message.id, text, tone);
  }
}

// How the page names the number fields of the panel in its messages.
const FIELD_WORDS = {
  x: { label: "x", unit: "pixels" },
  y: { label: "y", unit: "pixels" },
  radius: { label: "radius", unit: "pixels" },
  incomplete_every: { label: "incomplete every", unit: "frames (0 for none)" },
  drop_every: { label: "drop every", unit: "frames (0 for none)" },
  delay_ms: { label: "delay", unit: "milliseconds (0 for none)" },
};

function sensorCentre({ sensor }) {
  return { x: Math.round(sensor.width / 2), y: Math.round(sensor.height / 2) };
}
