// The live preview panel: draws the `frame` events (base64 WebP) of the selected unit on the
// canvas at a whole multiple of their size, and says when the picture is not live. The service
// sends its last picture again and again, whether or not the camera delivered a new one, so
// only a picture whose text differs from the one before counts as new; the picture is dimmed,
// with the reason in words, while the camera is disconnected, the unit is gone, shut down or
// failed, or no new picture came for a second. On a simulated workstation the user can drag
// the stone, and the camera's frame counters tell a still scene from a stopped camera.

import { $ } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const RATE_WINDOW_MS = 2000;
const STILL_AFTER_MS = 1000;    // no new picture for this long: the picture is not live
const CHECK_EVERY_MS = 250;
const COUNTS_FRESH_MS = 2500;   // how long growing frame counters of a simulated camera count

export function mount({ state, channel }) {
  const preview = new Preview({
    frame: $("preview-frame"),
    canvas: $("preview"),
    empty: $("preview-empty"),
    reason: $("preview-reason"),
    rate: $("fps"),
    message: $("preview-message"),
  });
  const liveness = new Liveness();

  const check = () => {
    const now = performance.now();
    const reason = liveness.reason(now, preview.lastNewAt);
    preview.dim(reason);
    const rate = preview.newPictureRate(now);
    preview.showRate(rate, !reason && liveness.stillScene(now, preview.lastNewAt));
    state.emit("preview-health", { rate, newPictures: preview.newPictures, reason });
  };

  channel.on("frame", (text) => preview.show(text));
  channel.on("status", (record) => {
    if (state.selected && record.serial_number === state.selected) liveness.status(record);
  });
  state.on("selection", async ({ unit, note }) => {
    liveness.select(unit, note, performance.now());
    if (!unit) return;
    preview.clear();
    try {
      liveness.status(await callService("/status"));
    } catch {
      // The status panel says why /status fails; the frames and status events still tell.
    }
  });
  state.on("sim-devices", (listing) => liveness.cameras(listing.cameras ?? [], performance.now()));
  state.on("simulated", ({ simulated }) => {
    $("preview-hint").hidden = !simulated;
    preview.dragEnabled = simulated;
  });
  $("preview-scale").addEventListener("change", (event) => preview.setScale(event.target.value));
  $("preview-snapshot").addEventListener("click", () => preview.snapshot(state.selected));
  preview.onDrag((drag) => state.emit("preview-drag", drag));
  setInterval(check, CHECK_EVERY_MS);
}

// Why the picture of the selected unit is not live, from what the unit and its camera report.
class Liveness {
  unitReason = "Select a unit to see its camera."; // the unit's own: none, gone, shut down, ...
  selectedAt = 0;
  countsGrewAt = -Infinity; // when the simulated camera last delivered complete frames
  onlyIncomplete = false;   // its last frames all arrived incomplete
  #previousCounts = null;

  select(unit, note, now) {
    this.unitReason = unit ? "" : note || "No unit is selected.";
    this.selectedAt = now;
    this.countsGrewAt = -Infinity;
    this.onlyIncomplete = false;
    this.#previousCounts = null;
  }

  status({ state, camera_connected: cameraConnected }) {
    if (state === "SHUTDOWN") {
      this.unitReason = "The unit has shut down (SHUTDOWN); scan the hardware again to rebuild it.";
    } else if (state === "ERROR") {
      this.unitReason = "The unit failed (ERROR); scan the hardware again to rebuild it.";
    } else if (state === "CAMERA_DISCONNECTED" || cameraConnected === 0) {
      this.unitReason = "The camera is disconnected; this is the last picture it sent.";
    } else {
      this.unitReason = "";
    }
  }

  // The listing of the simulated cameras; the acquiring one is the selected unit's.
  cameras(cameras, now) {
    const camera = cameras.find((listed) => listed.acquiring);
    const counts = camera?.frames;
    const previous = this.#previousCounts;
    this.#previousCounts = counts ? { sn: camera.serial_number, ...counts } : null;
    if (!counts || previous?.sn !== camera.serial_number) return;
    const complete = (c) => c.delivered - c.incomplete;
    if (complete(counts) > complete(previous)) this.countsGrewAt = now;
    this.onlyIncomplete = complete(counts) === complete(previous) && counts.incomplete > previous.incomplete;
  }

  // Whether the simulated camera delivers while the picture stays the same: a still scene.
  stillScene(now, lastNewAt) {
    return now - lastNewAt > STILL_AFTER_MS && now - this.countsGrewAt < COUNTS_FRESH_MS;
  }

  // The reason in words, or "" while the picture is live.
  reason(now, lastNewAt) {
    if (this.unitReason) return this.unitReason;
    const waited = now - Math.max(lastNewAt, this.selectedAt);
    if (waited <= STILL_AFTER_MS || this.stillScene(now, lastNewAt)) return "";
    const since = Number.isFinite(lastNewAt) ? `for ${Math.floor(waited / 1000)} s` : "yet";
    if (this.onlyIncomplete) return `No new picture ${since}: the camera delivers only incomplete frames.`;
    return `No new picture ${since}: the camera delivers none; this is the last one.`;
  }
}

class Preview {
  constructor({ frame, canvas, empty, reason, rate, message }) {
    this.frame = frame;
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.empty = empty;
    this.reason = reason;
    this.rate = rate;
    this.message = message;
    this.scale = "fit";
    this.newArrivals = [];  // times of the new pictures within the rate window
    this.newPictures = 0;   // new pictures since the unit was selected
    this.lastNewAt = -Infinity;
    this.lastText = null;
    this.pending = null;    // the newest new picture not yet drawn; older ones are dropped
    this.decoding = false;
    this.marker = null;     // {x, y} in canvas pixels while the user drags
    this.lastBitmap = null;
    new ResizeObserver(() => this.fitToFrame()).observe(frame);
  }

  // Called with the text of each `frame` event; a repeat of the last picture is not drawn.
  show(base64) {
    if (base64 === this.lastText) return;
    this.lastText = base64;
    this.lastNewAt = performance.now();
    this.newArrivals.push(this.lastNewAt);
    this.newPictures += 1;
    this.pending = base64;
    if (!this.decoding) this.drawPending();
  }

  clear() {
    this.pending = null;
    this.lastText = null;
    this.newArrivals = [];
    this.newPictures = 0;
    this.lastNewAt = -Infinity;
    this.lastBitmap?.close();
    this.lastBitmap = null;
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.empty.hidden = false;
  }

  // Dims the picture with `reason`, or shows it plainly when the reason is ""; without a
  // picture the reason stands in its place.
  dim(reason) {
    const picture = this.lastBitmap !== null;
    this.canvas.classList.toggle("dimmed", picture && Boolean(reason));
    this.reason.hidden = !(picture && reason);
    setText(this.reason, reason);
    if (!picture) setText(this.empty, reason || "Waiting for frames…");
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
      this.fitToFrame();
    }
    this.context.drawImage(bitmap, 0, 0);
    this.empty.hidden = true;
    if (this.marker) this.drawMarker(this.marker);
  }

  setScale(scale) {
    this.scale = scale;
    this.fitToFrame();
  }

  // Shows the picture at a whole multiple of its size: the one chosen, or with "fit" the
  // largest that the panel's width holds (at least 1).
  fitToFrame() {
    const width = this.canvas.width;
    const room = this.frame.clientWidth;
    const factor = this.scale === "fit" ? Math.max(1, Math.floor(room / width)) : Number(this.scale);
    this.factor = factor;
    this.canvas.style.width = `${width * factor}px`;
    this.canvas.style.height = `${this.canvas.height * factor}px`;
  }

  newPictureRate(now) {
    this.newArrivals = this.newArrivals.filter((time) => now - time <= RATE_WINDOW_MS);
    if (this.newArrivals.length === 0 || now - this.lastNewAt > STILL_AFTER_MS) return 0;
    return this.newArrivals.length / (RATE_WINDOW_MS / 1000);
  }

  showRate(rate, stillScene) {
    this.rate.dataset.rate = String(rate);
    if (!this.lastBitmap) {
      this.rate.textContent = "no frames";
      return;
    }
    const size = `${this.canvas.width} × ${this.canvas.height} ×${this.factor ?? 1}`;
    this.rate.textContent = `${rate.toFixed(1)} new frames/s${stillScene ? " (still scene)" : ""} · ${size}`;
  }

  // Saves the picture as drawn as a PNG file.
  snapshot(unit) {
    if (!this.lastBitmap) {
      this.message.textContent = "There is no picture to save yet.";
      return;
    }
    this.canvas.toBlob((blob) => {
      if (!blob) {
        this.message.textContent = "The picture could not be turned into a PNG.";
        return;
      }
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = `preview-${unit ?? "unit"}-${fileTime(new Date())}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
      this.message.textContent = `Saved the picture as ${link.download}.`;
    }, "image/png");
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

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function clamp(fraction) {
  return Math.min(1, Math.max(0, fraction));
}

// 2026-12-21T03-41-07: a time that file systems accept in a name.
function fileTime(date) {
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T` +
    `${pad(date.getHours())}-${pad(date.getMinutes())}-${pad(date.getSeconds())}`;
}
