// What the panels of the console share, and the events that tell them it changed. A panel
// reads the fields and listens with `on`; only the panel named beside a field changes it.
//
// Events (name: detail):
//   selection: {unit, note}       the service selected `unit`, or (unit null) none is selected
//                                 and `note` says why
//   simulated: {simulated, backendUrl}  the scene panel found (or not) a simulated workstation,
//                                 with the stand-in backend's URL
//   service-back: undefined       the service answers again after being unreachable
//   preview-drag: {fx, fy, done}  a drag on the preview, as fractions of the picture
//   scan: {units}                 a hardware scan from this page listed these units
//   service-status: {record}      /status answered the service's selected unit's record, or
//                                 (record null) that no unit is selected
//   preview-health: {rate, newPictures, reason}  the preview's new pictures a second, how many
//                                 since selecting, and why it is not live ("" while it is)
//   sim-devices: listing          the answer of GET /sim/devices, polled while simulated
//   stone-type: {stoneType, via}  the stone type the page told the selected unit, and how
//   action-accepted: {id, unit, kind, transactionId, submittedAt}  the service accepted an
//                                 action (action panel); `id` is the page's own
//   action-result: {result, restored}  an action's result (results panel): the accepted
//                                 action's fields with {code, response, receivedAt}; `restored`
//                                 for the history read back after a reload
//   unit-model: {unit, model, tarnwick}  the selected unit's model from its status record (model
//                                 null until one came), and whether it is a Tarnwick instrument
//   roi: {roi}                    the region of interest set for the selected Tarnwick unit
//                                 ({startX, startY, endX, endY}, fractions), null for none
//   action-withdrawn: {unit, reason}  the unit gave up its action before running it (a Tarnwick
//                                 whose alignment failed or was cancelled): no result comes

export class PageState {
  selected = null;   // the serial number of the selected unit (hardware panel)
  token = "";        // the bearer token, in memory only (hardware panel)
  backendUrl = "";   // the backend URL typed in, trimmed (hardware panel)
  simulated = false; // whether the workstation is simulated (scene panel)
  roi = null;        // the region of interest of the selected Tarnwick unit's actions (Tarnwick panel)
  #handlers = new Map();

  on(name, handler) {
    if (!this.#handlers.has(name)) this.#handlers.set(name, []);
    this.#handlers.get(name).push(handler);
  }

  emit(name, detail) {
    for (const handler of this.#handlers.get(name) ?? []) handler(detail);
  }

  select(unit) {
    this.selected = unit;
    this.emit("selection", { unit, note: "" });
  }

  forgetSelection(note) {
    this.selected = null;
    this.emit("selection", { unit: null, note });
  }

  setSimulated(simulated, backendUrl) {
    this.simulated = simulated;
    this.emit("simulated", { simulated, backendUrl });
  }
}
