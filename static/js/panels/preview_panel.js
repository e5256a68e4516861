// The live preview panel: draws the `frame` events (base64 WebP) of the selected unit on the
// canvas, measures their rate and, on a simulated workstation, lets the user drag the stone.

import { $ } from "../core/dom.js";

const RATE_WINDOW_MS = 2000;
const STALE_AFTER_MS = 1500;

export function mount({ state, channel }) {
  const preview = new Preview({ canvas: $("preview"), empty: $("preview-empty"), rate: $("fps"), message: $("preview-message") });
  channel.on("frame", (text) => preview.show(text));
  state.on("selection", ({ unit, note }) => preview.clear(unit ? "Waiting for frames…" : note));
  state.on("simulated", ({ simulated }) => {
    $("preview-hint").hidden = !simulated;
    preview.dragEnabled = simulated;
  });
  preview.onDrag((drag) => state.emit("preview-drag", drag));
}

class Preview {
  constructor({ canvas, empty, rate, message }) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.empty = empty;
    this.rate = rate;
    this.message = message;
    this.arrivals = [];
    this.pending = null;   // the newest frame not yet drawn; older ones are dropped
    this.decoding = false;
    this.marker = null;    // {x, y} in canvas pixels while the user drags
    this.lastBitmap = null;
    setInterval(() => this.showRate(), 500);
  }

  // Called with the text of each `frame` event.
  show(base64) {
    this.arrivals.push(performance.now());
    this.pending = base64;
    if (!this.decoding) this.drawPending();
  }

  clear(note) {
    this.pending = null;
    this.arrivals = [];
    this.lastBitmap?.close();
    this.lastBitmap = null;
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.empty.textContent = note;
    this.empty.hidden = false;
    this.showRate();
  }

  async drawPending() {
    this.decoding = true;
    while (this.pending !== null) {
      const text = this.pending;
      this.pending = null;
      try {
        const bitmap = await createImageBitmap(new Blob([decodeBase64(text)], { type: "image/webp" }));
        this.lastBitmap?.close();
        this.lastBitmap = bitmap;
        this.redraw();
        this.message.textContent = "";
      } catch {
        this.message.textContent = "A preview frame could not be decoded as a WebP image.";
      }
    }
    this.decoding = false;
  }

  redraw() {
    const bitmap = this.lastBitmap;
    if (!bitmap) return;
    if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
      this.canvas.width = bitmap.width;
      this.canvas.height = bitmap.height;
    }
    this.context.drawImage(bitmap, 0, 0);
    this.empty.hidden = true;
    if (this.marker) this.drawMarker(this.marker);
  }

  drawMarker({ x, y }) {
    const context = this.context;
    context.save();
    context.strokeStyle = "#ffb300";
    context.lineWidth = 2;
    context.setLineDash([6, 4]);
    context.beginPath();
    context.arc(x, y, Math.max(6, this.canvas.width / 40), 0, 2 * Math.PI);
    context.moveTo(x - 12, y);
    context.lineTo(x + 12, y);
    context.moveTo(x, y - 12);
    context.lineTo(x, y + 12);
    context.stroke();
    context.restore();
  }

  showRate() {
    const now = performance.now();
    this.arrivals = this.arrivals.filter((time) => now - time <= RATE_WINDOW_MS);
    const last = this.arrivals.at(-1);
    if (last === undefined || now - last > STALE_AFTER_MS) {
      this.rate.textContent = "no frames";
      return;
    }
    const span = (last - this.arrivals[0]) / 1000;
    const fps = span > 0 ? (this.arrivals.length - 1) / span : 0;
    this.rate.textContent = `${fps.toFixed(1)} frames/s · ${this.canvas.width} × ${this.canvas.height}`;
  }

  // Reports drags on the picture as fractions of its width and height (0 to 1), once on
  // every move and once more, with done = true, when the button is released.
  onDrag(handler) {
    const canvas = this.canvas;
    const report = (event, done) => {
      const box = canvas.getBoundingClientRect();
      const fx = clamp((event.clientX - box.left) / box.width);
      const fy = clamp((event.clientY - box.top) / box.height);
      this.marker = done ? null : { x: fx * canvas.width, y: fy * canvas.height };
      this.redraw();
      handler({ fx, fy, done });
    };
    canvas.addEventListener("pointerdown", (event) => {
      if (!this.dragEnabled || event.button !== 0) return;
      canvas.setPointerCapture(event.pointerId);
      report(event, false);
    });
    canvas.addEventListener("pointermove", (event) => {
      if (canvas.hasPointerCapture(event.pointerId)) report(event, false);
    });
    canvas.addEventListener("pointerup", (event) => {
      if (!canvas.hasPointerCapture(event.pointerId)) return;
      canvas.releasePointerCapture(event.pointerId);
      report(event, true);
    });
  }

  set dragEnabled(enabled) {
    this.canvas.classList.toggle("draggable", enabled);
  }

  get dragEnabled() {
    return this.canvas.classList.contains("draggable");
  }
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function clamp(fraction) {
  return Math.min(1, Math.max(0, fraction));
}
