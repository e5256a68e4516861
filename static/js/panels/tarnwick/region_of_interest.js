// The region of interest of a Tarnwick unit's captures: four fractions of the preview (which
// shows the camera's frame already turned a quarter, as the unit crops it), typed into the
// fields or dragged as a rectangle on the preview, and drawn over the preview. The region in
// force is handed on with `onChange(roi)`, null for the whole picture.

const DECIMALS = 3;
const LEAST_SIDE = 0.01;  // a drag shorter than this is a click, not a region
const FIELDS = ["startX", "startY", "endX", "endY"];

export class RegionOfInterest {
  #form;
  #overlay;
  #box;
  #say;
  #onChange;
  roi = null;

  constructor({ form, clear, overlay, canvas, frame, say, onChange }) {
    this.#form = form;
    this.#overlay = overlay;
    this.#box = overlay.querySelector(".roi-box");
    this.#say = say;
    this.#onChange = onChange;
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.#apply();
    });
    clear.addEventListener("click", () => this.set(null, "No region of interest: the unit uses the whole picture."));
    const place = () => this.#place(canvas);
    new ResizeObserver(place).observe(canvas);
    new ResizeObserver(place).observe(frame);
    this.#dragOn(overlay);
  }

  // Shows the overlay (and takes drags on the preview) only while the selected unit is one.
  set enabled(enabled) {
    this.#overlay.hidden = !enabled;
  }

  set(roi, words, tone = "ok") {
    this.roi = roi;
    for (const name of FIELDS) this.#form.elements[name].value = roi ? roi[name] : "";
    this.#draw();
    this.#say(words, tone);
    this.#onChange(roi);
  }

  #apply() {
    const values = {};
    for (const name of FIELDS) {
      const input = this.#form.elements[name];
      if (input.value.trim() === "" || input.validity.badInput) {
        this.#say(`${name} is not a number: enter a fraction of the picture from 0 to 1, or press "Whole picture".`, "bad");
        input.focus();
        return;
      }
      values[name] = Number(input.value);
    }
    const problem = roiProblem(values);
    if (problem) {
      this.#say(problem, "bad");
      return;
    }
    this.set(values, describe(values));
  }

  // Keeps the overlay on the picture as drawn: its size follows the chosen magnification and
  // its place the centring in the frame.
  #place(canvas) {
    Object.assign(this.#overlay.style, {
      left: `${canvas.offsetLeft}px`,
      top: `${canvas.offsetTop}px`,
      width: `${canvas.offsetWidth}px`,
      height: `${canvas.offsetHeight}px`,
    });
  }

  // Draws `roi` (the one in force unless a drag is under way) over the picture.
  #draw(roi = this.roi) {
    this.#box.hidden = !roi;
    if (!roi) return;
    Object.assign(this.#box.style, {
      left: `${roi.startX * 100}%`,
      top: `${roi.startY * 100}%`,
      width: `${(roi.endX - roi.startX) * 100}%`,
      height: `${(roi.endY - roi.startY) * 100}%`,
    });
  }

  #dragOn(overlay) {
    let from = null;
    const at = (event) => {
      const box = overlay.getBoundingClientRect();
      return { x: clamp((event.clientX - box.left) / box.width), y: clamp((event.clientY - box.top) / box.height) };
    };
    const spanned = (to) => ({
      startX: round(Math.min(from.x, to.x)), endX: round(Math.max(from.x, to.x)),
      startY: round(Math.min(from.y, to.y)), endY: round(Math.max(from.y, to.y)),
    });
    overlay.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      overlay.setPointerCapture(event.pointerId);
      from = at(event);
    });
    overlay.addEventListener("pointermove", (event) => {
      if (!from || !overlay.hasPointerCapture(event.pointerId)) return;
      this.#draw(spanned(at(event)));
    });
    overlay.addEventListener("pointerup", (event) => {
      if (!from || !overlay.hasPointerCapture(event.pointerId)) return;
      overlay.releasePointerCapture(event.pointerId);
      const roi = spanned(at(event));
      from = null;
      if (roi.endX - roi.startX < LEAST_SIDE || roi.endY - roi.startY < LEAST_SIDE) {
        this.set(null, "That region is too small to crop to: drag a larger rectangle. The unit uses the whole picture.", "bad");
        return;
      }
      this.set(roi, describe(roi));
    });
    overlay.addEventListener("pointercancel", () => {
      from = null;
      this.#draw();
    });
  }
}

// What the unit would refuse in the region, in its words, or null.
function roiProblem({ startX, startY, endX, endY }) {
  const valid = (start, end) => start >= 0 && start < end && end <= 1;
  if (!valid(startX, endX)) return "Invalid X coordinates for ROI: start x must be below end x, both from 0 to 1.";
  if (!valid(startY, endY)) return "Invalid Y coordinates for ROI: start y must be below end y, both from 0 to 1.";
  return null;
}

function describe({ startX, startY, endX, endY }) {
  const percent = (value) => `${Math.round(value * 100)} %`;
  return `Region of interest from ${percent(startX)} to ${percent(endX)} across and ${percent(startY)} to ` +
    `${percent(endY)} down; it goes with the next action.`;
}

function round(value) {
  return Number(value.toFixed(DECIMALS));
}

function clamp(fraction) {
  return Math.min(1, Math.max(0, fraction));
}
