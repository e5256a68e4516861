// Shows the service's health and its log.
(() => {
  const health = document.getElementById("health");
  const version = document.getElementById("version");
  const checked = document.getElementById("checked");
  const log = document.getElementById("log");

  async function checkHealth() {
    try {
      const answer = await fetch("/api/ping", { cache: "no-store" });
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      version.textContent = (await answer.json()).version;
      health.textContent = "running";
      health.className = "badge ok";
    } catch (failure) {
      health.textContent = "unreachable";
      health.className = "badge bad";
    }
    checked.textContent = new Date().toLocaleTimeString();
  }

  async function loadLog() {
    try {
      const answer = await fetch("/logs", { cache: "no-store" });
      const text = await answer.text();
      if (!answer.ok) {
        log.textContent = `Log unavailable (HTTP ${answer.status}): ${text}`;
        return;
      }
      log.textContent = text || "File logging is off: start the service with --log-file to keep a log.";
      log.scrollTop = log.scrollHeight;
    } catch (failure) {
      log.textContent = `Log unavailable: ${failure.message}`;
    }
  }

  document.getElementById("refresh-log").addEventListener("click", loadLog);
  checkHealth();
  loadLog();
  setInterval(checkHealth, 5000);
})();
