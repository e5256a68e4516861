// The bar above the panels: whether the service answers and its version, the state of the live
// channel, and whether the workstation is simulated.

import { $, badge } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const HEALTH_POLL_MS = 5000;

export function mount({ state, channel }) {
  async function checkHealth() {
    const wasDown = $("health").classList.contains("bad");
    try {
      $("version").textContent = (await callService("/api/ping")).version;
      badge("health", "service running", "ok");
      if (wasDown) state.emit("service-back");
    } catch (failure) {
      badge("health", "service unreachable", "bad");
      $("health").title = failure.message;
    }
  }

  if (!channel.available) badge("channel", "channel unavailable", "bad");
  channel.on("connect", () => badge("channel", "channel connected", "ok"));
  channel.on("connect_error", () => badge("channel", "channel offline", "bad"));
  channel.on("disconnect", () => badge("channel", "channel offline", "bad"));
  state.on("simulated", ({ simulated }) => {
    $("sim-badge").hidden = !simulated;
  });

  checkHealth();
  setInterval(checkHealth, HEALTH_POLL_MS);
}
