// The service log panel: the log file the service keeps with --log-file, followed while the
// panel is on screen. Lines read "time :: LEVEL   :: logger :: message"; a record's further
// lines (an exception's text) have no level of their own and go with the record.
//
// The file holds up to a few thousand lines and is read whole each time, so the panel keeps it
// cheap: an unchanged log is not drawn again, a grown one only gets its new records, and the
// level filter is a class on the log element that CSS applies (no redraw).

import { $, say } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const FOLLOW_EVERY_MS = 3000;
const LEVELS = ["DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"];
const LEVEL_WIDTH = 7;
const AT_END_SLACK_PX = 8; // this close to the bottom counts as following the end

export function mount() {
  const log = new LogView({ log: $("log"), level: $("log-level"), updated: $("log-updated") });
  $("refresh-log").addEventListener("click", () => log.load());
  // Followed while the panel is on screen and the page is shown.
  let onScreen = false;
  const follow = () => log.follow(onScreen && !document.hidden);
  new IntersectionObserver(([entry]) => {
    onScreen = entry.isIntersecting;
    follow();
  }).observe($("log-panel"));
  document.addEventListener("visibilitychange", follow);
}

class LogView {
  constructor({ log, level, updated }) {
    this.log = log;
    this.updated = updated;
    this.text = null;      // the text drawn, null while something else is shown
    this.record = null;    // the element of the last record drawn, for its further lines
    this.loading = null;   // the read on its way
    this.timer = 0;
    this.following = false;
    // Whether the view follows the end: until the user scrolls up, and again once they scroll
    // back down to it. Kept from scrolling, so a reflow (a narrower window) does not end it
    // and the view goes back to the end after one.
    this.atEnd = true;
    // Only a move up leaves the end: a reflow that makes the log taller under an unchanged
    // position is no reason to stop following.
    let lastTop = log.scrollTop;
    log.addEventListener("scroll", () => {
      if (log.scrollHeight - log.scrollTop - log.clientHeight <= AT_END_SLACK_PX) this.atEnd = true;
      else if (log.scrollTop < lastTop) this.atEnd = false;
      lastTop = log.scrollTop;
    }, { passive: true });
    new ResizeObserver(() => this.keepEnd(() => {})).observe(log);
    level.replaceChildren(new Option("every level", ""),
      ...LEVELS.slice(1).map((name) => new Option(`${name} and above`, name)));
    level.addEventListener("change", () => this.keepEnd(() => { this.log.dataset.minLevel = level.value; }));
  }

  follow(on) {
    if (on === this.following) return;
    this.following = on;
    clearTimeout(this.timer);
    if (on) this.load().finally(() => this.schedule());
  }

  schedule() {
    clearTimeout(this.timer);
    if (this.following) this.timer = setTimeout(() => this.load().finally(() => this.schedule()), FOLLOW_EVERY_MS);
  }

  load() {
    this.loading ??= this.read().finally(() => { this.loading = null; });
    return this.loading;
  }

  async read() {
    let text;
    try {
      text = await callService("/logs");
    } catch (failure) {
      say("log-message", `The log could not be read: ${failure.message}.`, "bad");
      return;
    }
    say("log-message", "");
    this.updated.textContent = `read ${new Date().toLocaleTimeString()}`;
    if (typeof text !== "string" || !text) {
      this.showNote("The log is empty: file logging is off (start the service with --log-file to keep a log).");
    } else {
      this.keepEnd(() => this.show(text));
    }
  }

  // Runs `change`, then keeps the view at the end if it follows it: a user who scrolled up to
  // read stays where they are.
  keepEnd(change) {
    change();
    if (this.atEnd) this.log.scrollTop = this.log.scrollHeight;
  }

  show(text) {
    if (text === this.text) return;
    // The file grows by whole lines until it trims itself; anything else is drawn afresh.
    const grown = this.text !== null && this.text.endsWith("\n") && text.startsWith(this.text);
    if (!grown) {
      this.log.replaceChildren();
      this.record = null;
    }
    this.log.append(this.records(grown ? text.slice(this.text.length) : text));
    this.text = text;
  }

  showNote(note) {
    this.text = null;
    this.record = null;
    this.log.textContent = note;
  }

  // The lines of `text` as a fragment of one element per record, classed by its level.
  records(text) {
    const fragment = document.createDocumentFragment();
    const lines = (text.endsWith("\n") ? text.slice(0, -1) : text).split(/\r?\n/);
    for (const line of lines) {
      const level = levelOf(line);
      if (level || !this.record) {
        this.record = document.createElement("div");
        this.record.className = `log-line level-${(level ?? "INFO").toLowerCase()}`;
        this.record.textContent = line;
        fragment.append(this.record);
      } else {
        this.record.append("\n" + line);
      }
    }
    return fragment;
  }
}

// The level a record's first line names, cut to 7 letters as the file has it ("CRITICA");
// undefined for the further lines of a record.
function levelOf(line) {
  const field = line.split(" :: ", 3)[1]?.trim();
  return field ? LEVELS.find((level) => level.slice(0, LEVEL_WIDTH) === field) : undefined;
}
