// The simulated motion controllers of a Tarnwick instrument (GET /sim/devices "controllers"):
// where their axes are, whether the reset button is latched, and the controls of the scene:
// pressing the button and switching the controller's faults. Each controller's row is built
// once and its live facts updated on every listing, so fields being typed into keep their text.

import { callService } from "../../core/service_api.js";

const AXES = [
  { axis: "x", unit: "°", what: "gimbal x" },
  { axis: "y", unit: "°", what: "gimbal y" },
  { axis: "z", unit: " mm", what: "camera z" },
];
const STALLED = ["none", "x", "y", "z"];
const MAX_REPLY_DELAY_MS = 60000;

export class SimulatedControllers {
  #container;
  #say;
  #rows = new Map();  // serial number → {row, update(controller)}

  constructor(container, say) {
    this.#container = container;
    this.#say = say;
  }

  show(controllers) {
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
      this.#rows.get(controller.serial_number).update(controller);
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
      <form class="rfid-faults" autocomplete="off">
        <label class="check"><input type="checkbox" name="silent"> silent</label>
        <label>reply delay <input type="number" name="reply_delay_ms" min="0" max="${MAX_REPLY_DELAY_MS}" step="100"> ms</label>
        <label class="check"><input type="checkbox" name="malformed_replies"> malformed replies</label>
        <label>stalled axis <select name="stalled_axis">${STALLED.map((axis) => `<option>${axis}</option>`).join("")}</select></label>
        <label class="check"><input type="checkbox" name="garbage"> garbage lines</label>
        <button type="submit" class="small">Apply faults</button>
      </form>`;
    row.querySelector("strong").textContent = `Controller ${sn}` + (controller.camera ? ` (triggers ${controller.camera})` : "");
    const form = row.querySelector("form");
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
      const answer = await this.#post(sn, "faults", faults, `Controller ${sn}: ${faultWords(faults)}.`);
      if (answer) fillFaults(answer.faults);
    });
    row.querySelector("[data-do=button]").addEventListener("click", () =>
      this.#post(sn, "button", undefined, `Reset button of ${sn} pressed: it stays latched until the unit clears it.`));

    const axes = row.querySelector(".tw-axes");
    const update = (listed) => {
      const plugged = row.querySelector("[data-fact=plugged]");
      plugged.textContent = listed.plugged ? "plugged" : "unplugged";
      plugged.className = `badge ${listed.plugged ? "ok" : "bad"}`;
      const button = row.querySelector("[data-fact=button]");
      button.textContent = listed.button ? "button latched" : "button released";
      button.className = `badge ${listed.button ? "bad" : ""}`;
      axes.replaceChildren(...AXES.flatMap(({ axis, unit, what }) => axisFacts(axis, unit, what, listed.axes?.[axis])));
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

  // The controller's answer, or null when the service refused (said in red).
  async #post(sn, action, body, done) {
    try {
      const answer = await callService(`/sim/controllers/${encodeURIComponent(sn)}/${action}`, { method: "POST", body });
      this.#say(done, "ok");
      return answer;
    } catch (failure) {
      const reason = failure.status === 404 ? "the service has no such simulated controller (HTTP 404)" : failure.message;
      this.#say(`The controller was not changed: ${reason}.`, "bad");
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
