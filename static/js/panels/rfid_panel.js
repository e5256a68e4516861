// The RFID panel: the tags on the workstation's Tagplate pad, live from the /rfid Socket.IO
// channel (connecting activates the pad; the service sends `scan` {tags, count} on each change),
// with each tag's kind where the simulated pad's listing tells it. Without a pad the service
// refuses the channel; the panel says so and connects again after this page's next hardware
// scan, which also rebuilds a pad unit that failed. On a simulated workstation it lays and
// lifts tags, switches the reader's faults and unplugs and replugs the pad (routes under /sim/pads/).

import { $, say } from "../core/dom.js";
import { Channel } from "../core/channel.js";
import { callService } from "../core/service_api.js";

const NO_PAD = "Tagplate unit not found";

// What to type for each kind of tag the simulated pad can hold, and the body that lays it.
const TAG_KINDS = {
  decimal: { placeholder: "UID in decimal digits, e.g. 175304202", body: (value) => ({ kind: "decimal", uid: value }) },
  blank: { placeholder: "ten digits, e.g. 3141526535", body: (value) => ({ kind: "blank", uid: value }) },
  written: { placeholder: "record in hex, e.g. 4142434445464748494a", body: (value) => ({ kind: "written", record: value }) },
};

export function mount({ state }) {
  const panel = new RfidPanel();
  state.on("scan", () => panel.reconnect());
  state.on("service-back", () => panel.reconnect());
  state.on("simulated", ({ simulated }) => panel.setSimulated(simulated));
  state.on("sim-devices", ({ pads = [] }) => panel.showPads(pads));
  panel.connect();
}

class RfidPanel {
  constructor() {
    this.channel = new Channel("/rfid");
    this.tags = [];          // the UIDs of the last `scan`
    this.kinds = new Map();  // UID to kind, from the simulated pads' listing
    this.pads = [];          // the simulated pads of the last listing
    this.simulated = false;
    this.padBlocks = new Map();  // serial number to its block of controls

    if (!this.channel.available) {
      this.showLink("The live channel is unavailable: the Socket.IO client did not load, so no tags can be shown.", "bad");
    }
    this.channel.on("connect", () => {
      // The service sends a set only when it differs from the empty one, so an empty pad stays silent.
      this.showTags([], null);
      this.showLink("Connected: the pad scans while this page is open.", "ok");
    });
    this.channel.on("scan", ({ tags = [] } = {}) => this.showTags(tags, new Date()));
    this.channel.on("connect_error", (failure) => this.refused(failure));
    this.channel.on("disconnect", (reason) => {
      if (reason !== "io client disconnect") this.showLink(`The RFID channel dropped (${reason}); reconnecting…`, "bad");
    });
  }

  connect() {
    this.showLink("Connecting to the pad…");
    this.channel.connect();
  }

  // A hardware scan may have built (or rebuilt) the pad's unit: a new connection activates it.
  reconnect() {
    this.channel.disconnect();
    this.connect();
  }

  // A refusal by the service is final (the client does not retry it); a connection that could
  // not be made is retried by the client.
  refused(failure) {
    if (this.channel.retrying) {
      this.showLink(`The RFID channel cannot connect (${failure.message}); retrying.`, "bad");
    } else if (failure.message === NO_PAD) {
      this.showLink(`No RFID pad: the service has no Tagplate unit ("${NO_PAD}"). Attach a pad and run a hardware scan; this panel connects again after the scan.`, "bad");
    } else {
      this.showLink(`The service refused the RFID channel: ${failure.message}. Run a hardware scan to try again.`, "bad");
    }
  }

  showTags(tags, changedAt) {
    this.tags = [...tags].sort();
    $("rfid-count").textContent = `${this.tags.length} ${this.tags.length === 1 ? "tag" : "tags"}`;
    if (changedAt) $("rfid-changed").textContent = `last change ${changedAt.toLocaleTimeString()}`;
    else $("rfid-changed").textContent = "";
    this.renderTags();
  }

  renderTags() {
    const list = $("rfid-tags");
    if (!this.tags.length) {
      list.innerHTML = '<li class="muted">No tag on the pad.</li>';
      return;
    }
    list.replaceChildren(...this.tags.map((uid) => {
      const item = document.createElement("li");
      item.dataset.uid = uid;
      const name = document.createElement("code");
      name.textContent = uid;
      const kind = document.createElement("span");
      kind.className = "rfid-kind muted";
      kind.textContent = this.kindOf(uid);
      item.append(name, kind);
      const pad = this.pads.find((listed) => listed.tags.some((tag) => tag.uid === uid));
      if (this.simulated && pad) {
        item.append(this.button("Lift", () => this.post(pad.serial_number, "lift", { uid }, `Tag ${uid} lifted from ${pad.serial_number}.`), "small secondary"));
      }
      return item;
    }));
  }

  kindOf(uid) {
    if (uid.startsWith("UNKNOWN_")) return "not decodable";
    return this.kinds.get(uid) ?? (this.simulated ? "kind not listed" : "kind unknown");
  }

  showLink(text, tone = "") {
    say("rfid-link", text, tone);
  }

  setSimulated(simulated) {
    this.simulated = simulated;
    $("rfid-scene").hidden = !simulated;
    if (!simulated) this.showPads([]);
  }

  // The simulated pads' listing: the kinds of their tags and their controls.
  showPads(pads) {
    const kinds = new Map(pads.flatMap((pad) => pad.tags.map((tag) => [tag.uid, tag.kind])));
    const changed = JSON.stringify([...kinds]) !== JSON.stringify([...this.kinds]) || pads.length !== this.pads.length;
    this.pads = pads;
    this.kinds = kinds;
    for (const [sn, block] of this.padBlocks) {
      if (!pads.some((pad) => pad.serial_number === sn)) {
        block.remove();
        this.padBlocks.delete(sn);
      }
    }
    for (const pad of pads) {
      if (!this.padBlocks.has(pad.serial_number)) {
        const block = this.padBlock(pad);
        this.padBlocks.set(pad.serial_number, block);
        $("rfid-pads").append(block);
      }
      this.padBlocks.get(pad.serial_number).update(pad);
    }
    $("rfid-no-pad").hidden = pads.length > 0;
    // Rendered again only on a change, so a Lift button is not replaced under the pointer.
    if (changed) this.renderTags();
  }

  padBlock(pad) {
    const sn = pad.serial_number;
    const block = document.createElement("div");
    block.className = "rfid-pad";
    block.dataset.pad = sn;
    block.innerHTML = `
      <div class="scene-camera-head">
        <strong class="rfid-pad-name"></strong>
        <span class="badge" data-is="plugged"></span>
        <button type="button" class="small secondary" data-do="plug"></button>
      </div>
      <form class="rfid-lay" data-form="lay" autocomplete="off">
        <label>Kind
          <select name="kind">
            <option value="decimal">decimal</option>
            <option value="blank">blank</option>
            <option value="written">written</option>
          </select>
        </label>
        <label class="rfid-value">UID or record <input name="value" spellcheck="false"></label>
        <button type="submit" class="small">Lay</button>
        <button type="button" class="small secondary" data-do="lift-all">Lift all</button>
      </form>
      <form class="rfid-faults" data-form="faults" autocomplete="off">
        <label class="check"><input type="checkbox" name="silent"> silent</label>
        <label>ending
          <select name="ending">
            <option value="completed">completes</option>
            <option value="never">never completes</option>
            <option value="failed">fails</option>
          </select>
        </label>
        <label class="check"><input type="checkbox" name="cancelled_states"> cancelled states</label>
        <label>split every <input type="number" name="chunk_bytes" min="0" max="64" step="1"> bytes</label>
        <label class="check"><input type="checkbox" name="garbage"> garbage between frames</label>
        <button type="submit" class="small">Apply faults</button>
      </form>`;
    block.querySelector(".rfid-pad-name").textContent = sn;
    const lay = block.querySelector("[data-form=lay]");
    const kind = lay.elements.kind;
    const value = lay.elements.value;
    const showPlaceholder = () => { value.placeholder = TAG_KINDS[kind.value].placeholder; };
    kind.addEventListener("change", showPlaceholder);
    showPlaceholder();
    lay.addEventListener("submit", (event) => {
      event.preventDefault();
      const typed = value.value.trim();
      if (!typed) {
        this.say(`Type the tag's ${kind.value === "written" ? "record" : "UID"} first.`, "bad");
        value.focus();
        return;
      }
      this.post(sn, "lay", TAG_KINDS[kind.value].body(typed), `A ${kind.value} tag laid on ${sn}.`);
    });
    block.querySelector("[data-do=lift-all]").addEventListener("click", () => this.post(sn, "lift", {}, `Every tag lifted from ${sn}.`));

    const faults = block.querySelector("[data-form=faults]");
    const fields = faults.elements;
    faults.addEventListener("submit", (event) => {
      event.preventDefault();
      const chunk = fields.chunk_bytes;
      if (chunk.value.trim() === "" || !chunk.validity.valid) {
        this.say("Split every is not a whole number from 0 to 64: enter bytes per write (0 for whole frames).", "bad");
        chunk.focus();
        return;
      }
      const body = {
        silent: fields.silent.checked,
        ending: fields.ending.value,
        cancelled_states: fields.cancelled_states.checked,
        chunk_bytes: Number(chunk.value),
        garbage: fields.garbage.checked,
      };
      this.post(sn, "faults", body, `Reader of ${sn}: ${faultsInWords(body)}.`);
    });

    const plug = block.querySelector("[data-do=plug]");
    let plugged = pad.plugged;
    plug.addEventListener("click", () => this.post(sn, plugged ? "unplug" : "replug", undefined,
      plugged ? `Pad ${sn} unplugged.` : `Pad ${sn} plugged back in; run a hardware scan to use it again.`));

    let faultsShown = false;
    // The badge follows every listing; the fault fields only the first and those after a change
    // from here, so a listing does not overwrite what is being typed.
    block.update = (listed, { faultsToo = false } = {}) => {
      plugged = listed.plugged;
      const badge = block.querySelector("[data-is=plugged]");
      badge.textContent = plugged ? "plugged" : "unplugged";
      badge.className = `badge ${plugged ? "ok" : "bad"}`;
      plug.textContent = plugged ? "Unplug" : "Replug";
      if (faultsShown && !faultsToo) return;
      faultsShown = true;
      const { silent, ending, cancelled_states: cancelled, chunk_bytes: chunkBytes, garbage } = listed.faults;
      fields.silent.checked = silent;
      fields.ending.value = ending;
      fields.cancelled_states.checked = cancelled;
      fields.chunk_bytes.value = chunkBytes;
      fields.garbage.checked = garbage;
    };
    return block;
  }

  button(text, onClick, className) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = className;
    button.textContent = text;
    button.addEventListener("click", onClick);
    return button;
  }

  // A refusal (the service's check of the body, an unknown pad) is shown in red, and the pad's
  // fields go back to the values in force.
  async post(sn, action, body, done) {
    let pad;
    try {
      pad = await callService(`/sim/pads/${encodeURIComponent(sn)}/${action}`, { method: "POST", body });
      this.say(done, "ok");
    } catch (failure) {
      const reason = failure.status === 404 ? "the service has no such simulated pad (HTTP 404)" : failure.message;
      this.say(`The pad was not changed: ${reason}.`, "bad");
      pad = await callService("/sim/devices").then(({ pads = [] }) => pads.find((listed) => listed.serial_number === sn), () => null);
    }
    if (!pad) return;
    this.showPads(this.pads.map((listed) => (listed.serial_number === sn ? pad : listed)));
    this.padBlocks.get(sn)?.update(pad, { faultsToo: true });
  }

  say(text, tone = "") {
    say("rfid-message", text, tone);
  }
}

function faultsInWords({ silent, ending, cancelled_states: cancelled, chunk_bytes: chunkBytes, garbage }) {
  const words = [
    silent ? "silent" : "answers",
    { completed: "scans complete", never: "scans never complete", failed: "scans fail" }[ending],
  ];
  if (cancelled) words.push("reports cancelled states");
  words.push(chunkBytes > 0 ? `frames split every ${chunkBytes} bytes` : "whole frames");
  if (garbage) words.push("garbage between frames");
  return words.join(", ");
}
