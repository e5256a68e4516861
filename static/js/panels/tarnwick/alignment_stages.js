// The stages of each alignment of a Tarnwick unit, from the alignment messages of its status
// records as they arrive: locating, refining, focusing, then "Alignment completed." or the
// failure's text. A record repeats its message until the unit clears it, so only a change of
// message counts; a run opens on entering the state ALIGN or at its first message and ends
// with the completion, a failure, or a state that ends the unit. (The record sent on leaving
// ALIGN still says ALIGN, after the run has ended.)

const STAGES = {
  "Locating diamond table...": { name: "Locating", tone: "busy" },
  "Refining alignment...": { name: "Refining", tone: "busy" },
  "Adjusting focus...": { name: "Focusing", tone: "busy" },
  "Alignment completed.": { name: "Completed", tone: "ok", ends: true },
  "Action cancelled.": { name: "Cancelled", tone: "bad", ends: true },
};
const FAILED = { name: "Failed", tone: "bad", ends: true };
const OUTCOMES = { Completed: "completed", Cancelled: "cancelled" };
const UNIT_ENDED = new Set(["ERROR", "CAMERA_DISCONNECTED", "SHUTDOWN"]);
const RUNS_KEPT = 5;

export class AlignmentStages {
  #list;
  #onEnd;
  // Newest first: {startedAt, entries: [{name, tone, text, at}], ended, withdrawn}, withdrawn
  // when the unit's own message ended it without success: the unit then sends no result.
  #runs = [];
  #lastMessage = null; // the alignment message of the last record
  #lastState = null;   // and its state

  // `onEnd(run)` is called once each run has ended.
  constructor(list, onEnd) {
    this.#list = list;
    this.#onEnd = onEnd;
    this.render();
  }

  forget() {
    this.#runs = [];
    this.#lastMessage = null;
    this.#lastState = null;
    this.render();
  }

  status({ state, align_message: message = null }) {
    const now = Date.now();
    let run = this.#open();
    const entered = state === "ALIGN" && this.#lastState !== "ALIGN";
    if (!run && (entered || (message !== null && message !== this.#lastMessage))) {
      run = { startedAt: now, entries: [], ended: false, withdrawn: false };
      this.#runs.unshift(run);
      this.#runs.length = Math.min(this.#runs.length, RUNS_KEPT);
    }
    if (run && message !== null && message !== this.#lastMessage) {
      const stage = STAGES[message] ?? FAILED;
      run.withdrawn = stage.tone === "bad";
      this.#add(run, { ...stage, text: message, at: now });
    } else if (run && UNIT_ENDED.has(state)) {
      // The unit reports the action's failure in its result itself.
      this.#add(run, { ...FAILED, text: `The unit went to ${state} during the alignment.`, at: now });
    }
    this.#lastMessage = message;
    this.#lastState = state;
    this.render();
  }

  #open() {
    const newest = this.#runs[0];
    return newest && !newest.ended ? newest : null;
  }

  #add(run, entry) {
    run.entries.push(entry);
    if (!entry.ends) return;
    run.ended = true;
    this.#onEnd(run);
  }

  render() {
    if (!this.#runs.length) {
      this.#list.replaceChildren(item("muted", "No alignment yet: submit an action for the unit."));
      return;
    }
    this.#list.replaceChildren(...this.#runs.map((run, index) => runItem(run, index === 0)));
  }
}

function runItem(run, newest) {
  const last = run.entries.at(-1);
  const outcome = !run.ended ? "running" : OUTCOMES[last.name] ?? "failed";
  const element = item(newest ? "run newest" : "run");
  element.dataset.outcome = outcome;
  const head = document.createElement("div");
  head.className = "run-head";
  const took = last ? ` · ${seconds(last.at - run.startedAt)}` : "";
  head.append(timeElement(run.startedAt), text("strong", `Alignment ${outcome}`), text("span", took, "muted"));
  if (run.withdrawn) head.append(text("span", "the action was withdrawn", "muted"));
  const stages = document.createElement("ol");
  stages.className = "stages";
  stages.append(...run.entries.map((entry) => {
    const line = item("stage");
    line.dataset.stage = entry.name;
    line.dataset.tone = entry.tone;
    line.append(timeElement(entry.at), text("span", `+${seconds(entry.at - run.startedAt)}`, "muted"),
      text("span", entry.name, "stage-name"), text("span", entry.text, "stage-text"));
    return line;
  }));
  element.append(head, stages);
  return element;
}

function item(className, content = "") {
  return Object.assign(document.createElement("li"), { className, textContent: content });
}

function text(tag, content, className = "") {
  return Object.assign(document.createElement(tag), { className, textContent: content });
}

function timeElement(ms) {
  const at = new Date(ms);
  return Object.assign(document.createElement("time"), { dateTime: at.toISOString(), textContent: at.toLocaleTimeString() });
}

function seconds(ms) {
  return `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
}
