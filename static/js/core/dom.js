// Small helpers the panels use on the page's elements.

export const $ = (id) => document.getElementById(id);

// Puts `text` on a message line; the tone ("ok", "bad" or none) colours it.
export function say(id, text, tone = "") {
  const line = $(id);
  line.textContent = text;
  line.dataset.tone = tone;
}

export function badge(id, text, tone) {
  const element = $(id);
  element.textContent = text;
  element.className = `badge ${tone}`;
}

export function onSubmit(id, handler) {
  $(id).addEventListener("submit", (event) => {
    event.preventDefault();
    handler();
  });
}
