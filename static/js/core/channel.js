// The /lv Socket.IO channel, one for the whole page. Panels register their handlers while
// mounting; `connect` opens the channel once all are in place. Without the Socket.IO browser
// client the channel is unavailable: handlers are never called and nothing is sent.

import { say } from "./dom.js";

export class Channel {
  constructor(namespace) {
    this.available = typeof window.io === "function";
    this.socket = this.available ? window.io(namespace, { autoConnect: false }) : null;
  }

  connect() {
    this.socket?.connect();
  }

  disconnect() {
    this.socket?.disconnect();
  }

  // Whether the client retries a connection that failed; not after the service refused it.
  get retrying() {
    return this.socket?.active ?? false;
  }

  get connected() {
    return this.socket?.connected ?? false;
  }

  on(event, handler) {
    this.socket?.on(event, handler);
  }

  emit(event, ...args) {
    this.socket?.emit(event, ...args);
  }

  // Whether the channel can send now; if not, says so on the message line `lineId`.
  ready(lineId) {
    if (this.connected) return true;
    say(lineId, "The live channel to the service is not connected; wait for it or reload the page.", "bad");
    return false;
  }
}
