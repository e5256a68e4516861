// The action results panel: the actions in flight, each with what it waits for, and the
// history of `action_result` events, newest first, each with its status code, kind,
// transaction id, time of arrival and the answer (an error's text above the raw answer).
// Both survive a reload of the page in its session storage; nothing in them holds the token.

import { $ } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const MAX_RESULTS = 50;
const STORAGE_KEY = "lv-console.actions";
const TICK_MS = 1000;

export function mount({ state, channel }) {
  const saved = load();
  let pending = saved.pending;  // oldest first
  let results = saved.results;  // newest first
  const unitStatus = new Map();  // serial number → the last status record seen
  const executedAt = new Map();  // transaction id → when the unit was last seen running it

  function save() {
    try {
      sessionStorage.setItem(STORAGE_KEY, JSON.stringify({ pending, results }));
    } catch {
      // Without session storage the page still works; only a reload forgets.
    }
  }

  // The words after "waiting for"; `ran` is set once the unit was seen executing the action.
  function waitReason(entry) {
    if (!channel.connected) return "the live channel, which is not connected: a result sent meanwhile does not reach this page";
    if (entry.ran) return "the backend: the unit submitted the picture and waits for the answer";
    if (state.selected !== entry.unit) return "the unit to be selected: it runs actions only while selected";
    const status = unitStatus.get(entry.unit);
    switch (status?.state) {
      case undefined:
        return "the unit's status";
      case "PREVIEW":
        return "centring: move the stone to the centre of the picture";
      case "READY":
      case "EXEC_ACTION":
        return "the backend: the unit takes the picture and submits it";
      case "ALIGN":
        return `the alignment${status.align_message ? ` (${status.align_message})` : ""}`;
      case "CAMERA_DISCONNECTED":
        return "the camera, which is disconnected";
      default:
        return `the unit, which is in ${status.state}`;
    }
  }

  function renderPending() {
    const list = $("pending-actions");
    list.hidden = pending.length === 0;
    list.replaceChildren(
      ...pending.map((entry) => {
        const item = document.createElement("li");
        item.dataset.transaction = entry.transactionId ?? "";
        item.innerHTML =
          '<span class="badge busy">pending</span> <strong></strong> <span class="transaction"></span> ' +
          '<span class="waited muted"></span><br><span class="wait-reason"></span>';
        item.querySelector("strong").textContent = entry.kind;
        item.querySelector(".transaction").textContent = transactionText(entry.transactionId);
        item.querySelector(".waited").textContent = `waited ${duration(Date.now() - entry.submittedAt)}`;
        item.querySelector(".wait-reason").textContent = `Waiting for ${waitReason(entry)}.`;
        return item;
      }),
    );
  }

  function renderResults() {
    const list = $("results");
    if (results.length === 0) {
      list.innerHTML = '<li class="muted">No result yet.</li>';
      return;
    }
    list.replaceChildren(...results.map((entry, index) => resultItem(entry, index === 0)));
  }

  function addResult(entry) {
    results.unshift(entry);
    results.length = Math.min(results.length, MAX_RESULTS);
    renderResults();
    save();
  }

  // A quick action's result may come over the channel before the answer that accepted it:
  // then it is already among the results, not yet matched to an action.
  function accept(entry) {
    const early = results.find((r) => r.unmatched && r.receivedAt >= entry.submittedAt &&
      (typeof r.response?.ID === "string" ? r.response.ID === entry.transactionId : r.kind === entry.kind));
    if (early) {
      delete early.unmatched;
      Object.assign(early, entry);
      renderResults();
      save();
      state.emit("action-result", { result: early, restored: false });
      return;
    }
    pending.push({ ...entry, ran: (executedAt.get(entry.transactionId) ?? 0) >= entry.submittedAt });
    pendingChanged();
    refreshStatus(entry.unit);
  }

  async function refreshStatus(unit) {
    try {
      const record = await callService("/status");
      if (record.serial_number === unit) noteStatus(record);
    } catch {
      // The status events follow; the reason reads "the unit's status" until then.
    }
  }

  function noteStatus(record) {
    const unit = record.serial_number;
    unitStatus.set(unit, record);
    if (record.state === "EXEC_ACTION") {
      const current = record.current_transaction_id;
      if (current) executedAt.set(current, Date.now());
      const waiting = pending.filter((p) => p.unit === unit && !p.ran);
      const running = current ? waiting.find((p) => p.transactionId === current) : waiting[0];
      if (running) running.ran = true;
    }
    pendingChanged();
  }

  function pendingChanged() {
    save();
    renderPending();
  }

  // The results carry no transaction id of their own, only the backend's answer may ("ID"):
  // a result is the pending action with that id, or else the oldest pending one of its kind.
  function takePending(kind, response) {
    const id = typeof response?.ID === "string" ? response.ID : undefined;
    const index = pending.findIndex((p) => (id !== undefined ? p.transactionId === id : p.kind === kind));
    if (index < 0) return { kind, transactionId: id ?? null, unmatched: true };
    const [entry] = pending.splice(index, 1);
    renderPending();
    return entry;
  }

  function receive({ action, status_code: code, response }) {
    const entry = { ...takePending(action, response), code, response, receivedAt: Date.now() };
    delete entry.ran;
    addResult(entry);
    state.emit("action-result", { result: entry, restored: false });
  }

  // A unit that gives up an action before running it (a Tarnwick whose alignment failed or was
  // cancelled) sends no result: the oldest of its actions not yet running ends with the reason.
  function withdraw({ unit, reason }) {
    const index = pending.findIndex((p) => p.unit === unit && !p.ran);
    if (index < 0) return;
    const [entry] = pending.splice(index, 1);
    renderPending();
    const result = { ...entry, code: "withdrawn", response: { error: reason }, receivedAt: Date.now() };
    delete result.ran;
    addResult(result);
    state.emit("action-result", { result, restored: false });
  }

  // Clears the actions in flight too: a result that still comes shows on its own.
  function clearResults() {
    results = [];
    pending = [];
    renderResults();
    renderPending();
    save();
  }

  renderPending();
  renderResults();
  for (const result of [...results].reverse()) state.emit("action-result", { result, restored: true });
  state.on("action-accepted", accept);
  state.on("action-withdrawn", withdraw);
  state.on("selection", renderPending);
  channel.on("status", noteStatus);
  channel.on("connect", renderPending);
  channel.on("disconnect", renderPending);
  channel.on("action_result", receive);
  $("clear-results").addEventListener("click", clearResults);
  setInterval(() => pending.length && renderPending(), TICK_MS);
}

function load() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(STORAGE_KEY));
    if (Array.isArray(saved?.pending) && Array.isArray(saved?.results)) return saved;
  } catch {
    // A missing or unreadable record starts an empty history.
  }
  return { pending: [], results: [] };
}

function resultItem(entry, open) {
  const item = document.createElement("li");
  item.dataset.transaction = entry.transactionId ?? "";
  const details = document.createElement("details");
  details.open = open;
  const summary = document.createElement("summary");
  const tone = entry.code >= 200 && entry.code < 300 ? "ok" : "bad";
  summary.innerHTML =
    `<span class="badge ${tone}"></span> <strong></strong> <span class="transaction"></span> ` +
    '<span class="muted time"></span>';
  summary.querySelector(".badge").textContent = entry.code;
  summary.querySelector("strong").textContent = entry.kind;
  summary.querySelector(".transaction").textContent = transactionText(entry.transactionId);
  summary.querySelector(".time").textContent = timeText(entry);
  details.append(summary);
  const error = errorText(entry.code, entry.response);
  if (error) {
    const line = document.createElement("p");
    line.className = "result-error";
    line.textContent = error;
    details.append(line);
  }
  const body = document.createElement("pre");
  body.textContent = JSON.stringify(entry.response, null, 2);
  details.append(body);
  item.append(details);
  return item;
}

// The error an answer names: the service's {"error"}, or for a refusal the backend's
// {"detail"} or {"message"}, or its text.
function errorText(code, response) {
  const failed = !(code >= 200 && code < 300);
  if (typeof response?.error === "string") return response.error;
  if (!failed) return null;
  for (const key of ["detail", "message"]) {
    if (typeof response?.[key] === "string") return response[key];
  }
  if (typeof response === "string" && response.trim()) return response.trim().slice(0, 300);
  return `The answer has status ${code}.`;
}

function transactionText(id) {
  return id ? `transaction ${id}` : "no transaction id";
}

function timeText({ receivedAt, submittedAt }) {
  const at = new Date(receivedAt).toLocaleTimeString();
  return submittedAt ? `${at}, after ${duration(receivedAt - submittedAt)}` : at;
}

function duration(ms) {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return seconds < 60 ? `${seconds} s` : `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}
