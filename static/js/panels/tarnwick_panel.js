// The Tarnwick panel, shown while the selected unit is a Tarnwick instrument (model K58640 or
// K58641 in its status record): the stages of each alignment as its messages arrive, the
// region of interest of its captures (drawn over the preview and sent with each action), the
// images the alignment leaves behind, and on a simulated workstation its motion controller.
// It tells the other panels which model the selected unit is ("unit-model") and which action
// the unit gave up ("action-withdrawn"), and keeps the page state's region of interest ("roi").

import { $, say } from "../core/dom.js";
import { AlignmentImages } from "./tarnwick/alignment_images.js";
import { AlignmentStages } from "./tarnwick/alignment_stages.js";
import { RegionOfInterest } from "./tarnwick/region_of_interest.js";
import { SimulatedControllers } from "./tarnwick/simulated_controllers.js";

const TARNWICK_MODELS = new Set(["K58640", "K58641"]);

export function mount({ state, channel }) {
  let model = null;  // the selected unit's model, once a status record named it
  const images = new AlignmentImages($("tw-images"));
  const stages = new AlignmentStages($("tw-runs"), (run) => {
    images.refresh(`after the alignment at ${new Date(run.startedAt).toLocaleTimeString()}`);
    if (run.withdrawn) state.emit("action-withdrawn", { unit: state.selected, reason: run.entries.at(-1).text });
  });
  const region = new RegionOfInterest({
    form: $("tw-roi-form"),
    clear: $("tw-roi-clear"),
    overlay: $("roi-overlay"),
    canvas: $("preview"),
    frame: $("preview-frame"),
    say: (text, tone) => say("tw-roi-message", text, tone),
    onChange: (roi) => {
      state.roi = roi;
      state.emit("roi", { roi });
    },
  });
  const controllers = new SimulatedControllers($("tw-controllers"), (text, tone) => say("tw-sim-message", text, tone));
  const tarnwick = () => TARNWICK_MODELS.has(model);

  function noteModel(record) {
    if (!record || record.serial_number !== state.selected || record.model === model) return;
    model = record.model;
    show();
    if (tarnwick()) images.refresh("from an earlier alignment");
  }

  function show() {
    const shown = tarnwick();
    $("tarnwick-panel").hidden = !shown;
    region.enabled = shown;
    state.emit("unit-model", { unit: state.selected, model, tarnwick: shown });
  }

  channel.on("status", (record) => {
    noteModel(record);
    if (tarnwick() && record.serial_number === state.selected) {
      stages.status(record);
      $("tw-align-message").textContent = record.align_message ?? "";
    }
  });
  state.on("service-status", ({ record }) => noteModel(record));
  state.on("selection", () => {
    model = null;
    stages.forget();
    $("tw-align-message").textContent = "";
    region.set(null, "");
    show();
  });
  state.on("action-accepted", () => {
    if (tarnwick() && state.roi) say("tw-roi-message", `The region of interest went with the action of ${new Date().toLocaleTimeString()}.`, "ok");
  });
  state.on("simulated", ({ simulated }) => { $("tw-sim").hidden = !simulated; });
  state.on("sim-devices", ({ controllers: listed = [], cameras = [] }) => controllers.show(listed, cameras));
  $("tw-refresh-images").addEventListener("click", () => images.refresh(`as of ${new Date().toLocaleTimeString()}`));
}
