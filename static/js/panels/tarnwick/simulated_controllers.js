// The simulated motion controllers of a Tarnwick instrument (GET /sim/devices "controllers"):
// where their axes are, whether the reset button is latched, and the controls of the scene:
// pressing the button, switching the controller's faults, and, when the camera it triggers
// reports its scene, where the stone's table is aligned and in focus and where the axes stand.
// Each controller's row is built once and its live facts updated on every listing, so fields
// being typed into keep their text.

import { callService } from "../../core/service_api.js";

const AXES = [
  { axis: "x", unit: "°", what: "gimbal x" },
  { axis: "y", unit: "°", what: "gimbal y" },
  { axis: "z", unit: " mm", what: "camera z" },
];
const STALLED = ["none", "x", "y", "z"];
const MAX_REPLY_DELAY_MS = 60000;
const FIELD_WORDS = { x: "x (degrees)", y: "y (degrees)", z: "z (mm)", best_focus: "The focus position (mm)" };

export class SimulatedControllers {
  #container;
  #say;
  #rows = new Map();  // serial number → {row, update(controller)}

  constructor(container, say) {
    this.#container = container;
    this.#say = say;
  }

  // `cameras`: the listing's cameras, for the scene of the camera each controller triggers.
  show(controllers, cameras) {
    for (const [sn, { row }] of this.#rows) {
      if (!controllers.some((controller) => controller.serial_number === sn)) {
        row.remove();
        this.#rows.delete(sn);
      }
    }
    for (const controller of controllers) {
      if (!this.#rows.has(controller.serial_number)) {
        const built = this.#build(controller);
        this.#rows.set(controller.serial_number, built);
        this.#container.append(built.row);
      }
      const camera = cameras.find((listed) => listed.serial_number === controller.camera);
      this.#rows.get(controller.serial_number).update(controller, camera);
    }
  }

  #build(controller) {
    const sn = controller.serial_number;
    const row = document.createElement("div");
    row.className = "tw-controller";
    row.dataset.controller = sn;
    row.innerHTML = `
      <div class="scene-camera-head">
        <strong></strong>
        <span class="badge" data-fact="plugged"></span>
        <span class="badge" data-fact="button"></span>
        <button type="button" class="small" data-do="button">Press reset button</button>
      </div>
      <dl class="fields tw-axes"></dl>
      <form class="rfid-faults" autocomplete="off" novalidate>
        <label class="check"><input type="checkbox" name="silent"> silent</label>
        <label>reply delay <input type="number" name="reply_delay_ms" min="0" max="${MAX_REPLY_DELAY_MS}" step="100"> ms</label>
        <label class="check"><input type="checkbox" name="malformed_replies"> malformed replies</label>
        <label>stalled axis <select name="stalled_axis">${STALLED.map((axis) => `<option>${axis}</option>`).join("")}</select></label>
        <label class="check"><input type="checkbox" name="garbage"> garbage lines</label>
        <button type="submit" class="small">Apply faults</button>
      </form>
      <form class="rfid-faults" data-form="scene" autocomplete="off" novalidate hidden>
        <span>Table aligned at</span>
        <label>x <input type="number" name="x" step="0.1"> °</label>
        <label>y <input type="number" name="y" step="0.1"> °</label>
        <label>in focus at <input type="number" name="best_focus" step="0.1"> mm</label>
        <button type="submit" class="small">Set scene</button>
      </form>
      <form class="rfid-faults" data-form="position" autocomplete="off" novalidate hidden>
        <span>Place the axes at</span>
        <label>x <input type="number" name="x" step="0.1"> °</label>
        <label>y <input type="number" name="y" step="0.1"> °</label>
        <label>z <input type="number" name="z" step="0.1"> mm</label>
        <button type="submit" class="small">Place</button>
      </form>`;
    row.querySelector("strong").textContent = `Controller ${sn}` + (controller.camera ? ` (triggers ${controller.camera})` : "");
    const form = row.querySelector("form:not([data-form])");
    const fillFaults = (faults = {}) => {
      form.elements.silent.checked = Boolean(faults.silent);
      form.elements.reply_delay_ms.value = faults.reply_delay_ms ?? 0;
      form.elements.malformed_replies.checked = Boolean(faults.malformed_replies);
      form.elements.stalled_axis.value = faults.stalled_axis ?? "none";
      form.elements.garbage.checked = Boolean(faults.garbage);
    };
    fillFaults(controller.faults);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const faults = this.#faultsOf(form);
      if (!faults) return;
      const answer = await this.#post(this.#route(sn, "faults"), faults, `Controller ${sn}: ${faultWords(faults)}.`);
      if (answer) fillFaults(answer.faults);
    });
    row.querySelector("[data-do=button]").addEventListener("click", () =>
      this.#post(this.#route(sn, "button"), undefined, `Reset button of ${sn} pressed: it stays latched until the unit clears it.`));

    const sceneForm = row.querySelector("[data-form=scene]");
    const positionForm = row.querySelector("[data-form=position]");
    let cameraSn = null;
    const fillScene = ({ aligned_tilt: tilt, best_focus: focus }) => {
      sceneForm.elements.x.value = tilt.x;
      sceneForm.elements.y.value = tilt.y;
      sceneForm.elements.best_focus.value = focus;
    };
    sceneForm.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = this.#numbersOf(sceneForm, ["x", "y", "best_focus"]);
      if (!values) return;
      const body = { aligned_tilt: { x: values.x, y: values.y }, best_focus: values.best_focus };
      const answer = await this.#post(`/sim/cameras/${encodeURIComponent(cameraSn)}/scene`, body,
        `Scene of ${cameraSn}: the table faces the camera at x ${values.x}°, y ${values.y}° and is in focus at ${values.best_focus} mm.`);
      if (answer?.scene) fillScene(answer.scene);
    });
    positionForm.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = this.#numbersOf(positionForm, ["x", "y", "z"]);
      if (values) {
        await this.#post(this.#route(sn, "position"), values,
          `Axes of ${sn} placed at x ${values.x}°, y ${values.y}°, z ${values.z} mm.`);
      }
    });

    const axes = row.querySelector(".tw-axes");
    const update = (listed, camera) => {
      const plugged = row.querySelector("[data-fact=plugged]");
      plugged.textContent = listed.plugged ? "plugged" : "unplugged";
      plugged.className = `badge ${listed.plugged ? "ok" : "bad"}`;
      const button = row.querySelector("[data-fact=button]");
      button.textContent = listed.button ? "button latched" : "button released";
      button.className = `badge ${listed.button ? "bad" : ""}`;
      axes.replaceChildren(...AXES.flatMap(({ axis, unit, what }) => axisFacts(axis, unit, what, listed.axes?.[axis])));
      // The scene's controls, for a service whose camera listing reports its scene.
      const scene = camera?.scene;
      if (scene && cameraSn !== camera.serial_number) {
        cameraSn = camera.serial_number;
        fillScene(scene);
        for (const axis of ["x", "y", "z"]) positionForm.elements[axis].value = listed.axes?.[axis]?.position ?? "";
      }
      sceneForm.hidden = positionForm.hidden = !scene;
    };
    return { row, update };
  }

  #faultsOf(form) {
    const delay = form.elements.reply_delay_ms;
    const value = Number(delay.value);
    if (delay.value.trim() === "" || delay.validity.badInput || !Number.isInteger(value) || value < 0 || value > MAX_REPLY_DELAY_MS) {
      this.#say(`The reply delay must be a whole number of milliseconds from 0 to ${MAX_REPLY_DELAY_MS}.`, "bad");
      delay.focus();
      return null;
    }
    return {
      silent: form.elements.silent.checked,
      reply_delay_ms: value,
      malformed_replies: form.elements.malformed_replies.checked,
      stalled_axis: form.elements.stalled_axis.value,
      garbage: form.elements.garbage.checked,
    };
  }

  // The numbers typed into the fields `names`, or null once one is missing (said in red).
  #numbersOf(form, names) {
    const values = {};
    for (const name of names) {
      const input = form.elements[name];
      if (input.value.trim() === "" || input.validity.badInput) {
        this.#say(`${FIELD_WORDS[name]} is not a number: enter one.`, "bad");
        input.focus();
        return null;
      }
      values[name] = Number(input.value);
    }
    return values;
  }

  #route(sn, action) {
    return `/sim/controllers/${encodeURIComponent(sn)}/${action}`;
  }

  // The service's answer, or null when it refused (said in red, its reasons in words).
  async #post(path, body, done) {
    try {
      const answer = await callService(path, { method: "POST", body });
      this.#say(done, "ok");
      return answer;
    } catch (failure) {
      const reason = failure.status === 404 ? "the service has no such simulated device (HTTP 404)" : failure.message;
      this.#say(`The scene was not changed: ${reason}.`, "bad");
      return null;
    }
  }
}

function axisFacts(axis, unit, what, facts) {
  const term = Object.assign(document.createElement("dt"), { textContent: `${axis} (${what})` });
  const detail = document.createElement("dd");
  detail.dataset.axis = axis;
  if (!facts) {
    detail.textContent = "not reported";
  } else {
    const at = `${facts.position.toFixed(2)}${unit}`;
    detail.textContent = facts.moving ? `${at}, moving to ${facts.target.toFixed(2)}${unit} at speed ${facts.speed}` : `${at}, at rest`;
  }
  return [term, detail];
}

function faultWords({ silent, reply_delay_ms: delay, malformed_replies: malformed, stalled_axis: stalled, garbage }) {
  const words = [];
  if (silent) words.push("silent");
  if (delay > 0) words.push(`replies ${delay} ms late`);
  if (malformed) words.push("malformed replies");
  if (stalled !== "none") words.push(`axis ${stalled} stalled`);
  if (garbage) words.push("garbage lines");
  return words.length ? words.join(", ") : "no faults";
}
