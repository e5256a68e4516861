// The action results panel: each `action_result` event, newest first and open, with its status
// code, kind and time of arrival, and the backend's answer.

import { $ } from "../core/dom.js";

const MAX_RESULTS = 50;

export function mount({ channel }) {
  function addResult({ action, status_code: code, response }) {
    const list = $("results");
    list.querySelector(".muted")?.remove();
    const item = document.createElement("li");
    const details = document.createElement("details");
    details.open = true;
    const summary = document.createElement("summary");
    const tone = code >= 200 && code < 300 ? "ok" : "bad";
    summary.innerHTML = `<span class="badge ${tone}"></span> <strong></strong> <span class="muted"></span>`;
    summary.querySelector(".badge").textContent = code;
    summary.querySelector("strong").textContent = action;
    summary.querySelector(".muted").textContent = new Date().toLocaleTimeString();
    const body = document.createElement("pre");
    body.textContent = JSON.stringify(response, null, 2);
    details.append(summary, body);
    item.append(details);
    for (const older of list.querySelectorAll("details")) older.open = false;
    list.prepend(item);
    while (list.children.length > MAX_RESULTS) list.lastElementChild.remove();
  }

  function clearResults() {
    $("results").innerHTML = '<li class="muted">No result yet.</li>';
  }

  channel.on("action_result", addResult);
  $("clear-results").addEventListener("click", clearResults);
}
