// Remembers the chosen front-end URL and goes there.
(() => {
  const form = document.getElementById("frontend-form");
  const input = document.getElementById("frontend-url");
  const error = document.getElementById("frontend-error");
  const storageKey = "lv-service.frontend-url";

  input.value = localStorage.getItem(storageKey) || "";

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    let url;
    try {
      url = new URL(input.value.trim());
    } catch {
      url = null;
    }
    if (!url || !["http:", "https:"].includes(url.protocol)) {
      error.textContent = "Enter a full http:// or https:// address.";
      error.hidden = false;
      return;
    }
    localStorage.setItem(storageKey, url.href);
    window.location.assign(url.href);
  });
})();
