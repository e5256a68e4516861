// The service log panel: the log file the service keeps with --log-file.

import { $ } from "../core/dom.js";
import { callService } from "../core/service_api.js";

export function mount() {
  async function loadLog() {
    const log = $("log");
    try {
      const text = await callService("/logs");
      log.textContent = text || "The log is empty: file logging is off (start the service with --log-file to keep a log).";
      log.scrollTop = log.scrollHeight;
    } catch (failure) {
      log.textContent = `The log could not be read: ${failure.message}.`;
    }
  }

  $("refresh-log").addEventListener("click", loadLog);
  loadLog();
}
