// The tag-board panel: finds the board on the LAN (GET /tagdeck_proxy_ip without a target) or
// sets its address by hand, talks to it through the service's WebSocket relay on 127.0.0.1 and
// logs the messages both ways. On a simulated workstation it also switches the simulated board
// off and on and makes it slow to answer the opening handshake (POST /sim/tagboard).
//
// The relay accepts the page's connection before it reaches the board, so "open" only means the
// relay answered: a board it cannot reach ends the link with a close frame whose reason says why.

import { $, say, onSubmit } from "../core/dom.js";
import { callService } from "../core/service_api.js";

const DEFAULT_RELAY_PORT = 8081;
const SEARCH_TIMEOUT_MS = 30_000;  // a LAN search takes seconds; more is a service in trouble
const OPEN_TIMEOUT_MS = 10_000;    // the relay answers at once when it is there
const LOG_LENGTH = 200;
const HEX_BYTES_SHOWN = 64;
const TEXT_CHARS_SHOWN = 500;
const NO_BOARD_ADDRESS = "Could not connect to tagdeck device";
const BOARD_UNREACHABLE = "Tagdeck device not reachable";

export function mount({ state }) {
  const panel = new TagBoardPanel();
  state.on("simulated", ({ simulated }) => panel.setSimulated(simulated));
  state.on("sim-devices", ({ tag_board: board }) => panel.showSimulatedBoard(board));
}

class TagBoardPanel {
  constructor() {
    this.socket = null;
    this.ending = null;            // why this page ends the link: "asked" or "timed out"
    this.portTyped = false;        // the relay port was typed: listings no longer fill it
    this.log = new MessageLog($("tb-log"));
    this.simulatedBoard = null;    // the last tag_board record of the simulated workstation
    this.foundAddress = null;      // the address the last successful search found

    $("tb-find").addEventListener("click", () => this.findBoard());
    onSubmit("tb-address-form", () => this.setAddress());
    onSubmit("tb-connect-form", () => this.connect());
    $("tb-disconnect").addEventListener("click", () => this.disconnect());
    onSubmit("tb-send-form", () => this.send());
    $("tb-clear").addEventListener("click", () => this.log.clear());
    $("tb-relay-port").addEventListener("input", () => { this.portTyped = true; });
    $("tb-sim-power").addEventListener("click", () => this.switchBoard({ on: !this.simulatedBoard?.on }));
    $("tb-sim-slow").addEventListener("change", (event) => this.switchBoard({ slow_handshake: event.target.checked }));
    this.showLink("idle");
  }

  // --- the board's address ---------------------------------------------------------------------

  async findBoard() {
    await this.whileAsking("Searching…", async () => {
      say("tb-address-message", "Searching the local network for a tag board; this takes a few seconds…");
      let found;
      try {
        found = await callService("/tagdeck_proxy_ip", { timeoutMs: SEARCH_TIMEOUT_MS });
      } catch (failure) {
        // A search that ran forgot the address set by hand; the relay keeps the one found before.
        if (failure.status === 400) $("tb-board").textContent = this.foundAddress ? `${this.foundAddress} (found before)` : "none found";
        say("tb-address-message", `No board found: ${failure.message}. Switch the board on and search again, or set its address by hand.`, "bad");
        return;
      }
      this.foundAddress = found.ip;
      $("tb-board").textContent = found.ip;
      const local = await this.localAddress();
      say("tb-address-message", `Board found at ${found.ip} (${found.message}); new connections go there.${local}`, "ok");
    });
  }

  // The workstation's own address, in words for the search's message; the search just made is
  // cached by the service, so this does not search again.
  async localAddress() {
    try {
      const { local_ip: local } = await callService("/api/local_ip", { timeoutMs: SEARCH_TIMEOUT_MS });
      return ` This workstation is ${local}.`;
    } catch (failure) {
      return ` This workstation's own address is unknown: ${failure.message}.`;
    }
  }

  async setAddress() {
    const address = $("tb-address").value.trim();
    if (!address) {
      say("tb-address-message", "Type the board's address first (an IPv4 address or a host name), or use Find board.", "bad");
      $("tb-address").focus();
      return;
    }
    await this.whileAsking(null, async () => {
      try {
        const { message, ip } = await callService("/tagdeck_proxy_ip", { query: { target_ip: address } });
        $("tb-board").textContent = `${ip} (set by hand)`;
        say("tb-address-message", message === "ip already saved"
          ? `${ip} already was the board's address (${message}).`
          : `The board's address is now ${ip} (${message}); new connections go there.`, "ok");
      } catch (failure) {
        say("tb-address-message", `The address was refused: ${failure.message}. Use an IPv4 address such as 192.168.1.40 or a host name of letters, digits, dots and hyphens.`, "bad");
      }
    });
  }

  // Runs one request about the address at a time: both buttons wait until it answered.
  async whileAsking(busyText, ask) {
    const find = $("tb-find");
    const set = $("tb-set-address");
    if (find.disabled) return;
    const label = find.textContent;
    find.disabled = set.disabled = true;
    find.setAttribute("aria-busy", "true");
    if (busyText) find.textContent = busyText;
    try {
      await ask();
    } finally {
      find.textContent = label;
      find.disabled = set.disabled = false;
      find.removeAttribute("aria-busy");
    }
  }

  // --- the link through the relay --------------------------------------------------------------

  connect() {
    if (this.socket) return;
    const field = $("tb-relay-port");
    const port = Number(field.value);
    if (!Number.isInteger(port) || port < 1 || port > 65535) {
      this.sayLink("The relay port is not a whole number from 1 to 65535.", "bad");
      field.focus();
      return;
    }
    const url = `ws://127.0.0.1:${port}/`;
    let socket;
    try {
      socket = new WebSocket(url);
    } catch (failure) {
      this.sayLink(`The page cannot open ${url}: ${failure.message}.`, "bad");
      return;
    }
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    this.ending = null;
    let opened = false;
    const openTimer = setTimeout(() => {
      this.sayLink(`The relay on port ${port} did not answer within ${OPEN_TIMEOUT_MS / 1000} s; the attempt was given up.`, "bad");
      this.ending = "timed out";
      socket.close();
    }, OPEN_TIMEOUT_MS);

    this.showLink("connecting");
    this.sayLink(`Connecting to the relay on port ${port}…`);
    socket.addEventListener("open", () => {
      opened = true;
      clearTimeout(openTimer);
      this.showLink("connected");
      this.sayLink(`Connected to the relay on port ${port}; the board's messages appear below (a board the relay cannot reach ends the link, with the reason).`, "ok");
      this.log.note(`connected to ${url}`);
    });
    socket.addEventListener("message", ({ data }) => this.log.add("in", data));
    socket.addEventListener("close", ({ code, reason }) => {
      clearTimeout(openTimer);
      this.socket = null;
      this.showLink("idle");
      if (this.ending !== "timed out") {
        const { text, tone } = closeInWords({ opened, asked: this.ending === "asked", port, code, reason });
        this.sayLink(text, tone);
      }
      this.log.note(`closed (code ${code}${reason ? `, "${reason}"` : ""})`);
    });
  }

  disconnect() {
    if (!this.socket) return;
    this.ending = "asked";
    this.socket.close(1000);
  }

  send() {
    const field = $("tb-text");
    if (this.socket?.readyState !== WebSocket.OPEN) {
      say("tb-send-message", "Not connected: connect to the board first.", "bad");
      return;
    }
    if (!field.value) {
      say("tb-send-message", "Type a message first.", "bad");
      field.focus();
      return;
    }
    this.socket.send(field.value);
    this.log.add("out", field.value);
    say("tb-send-message", "");
    field.value = "";
  }

  // The link's state: idle, connecting or connected; the buttons follow it.
  showLink(link) {
    const words = { idle: "not connected", connecting: "connecting…", connected: "connected" }[link];
    const element = $("tb-link");
    element.textContent = words;
    element.className = `badge ${{ idle: "", connecting: "busy", connected: "ok" }[link]}`;
    $("tb-connect").disabled = link !== "idle";
    $("tb-disconnect").disabled = link === "idle";
    $("tb-send").disabled = link !== "connected";
  }

  sayLink(text, tone = "") {
    say("tb-link-message", text, tone);
  }

  // --- the simulated board ---------------------------------------------------------------------

  setSimulated(simulated) {
    if (!simulated) this.showSimulatedBoard(null);
  }

  showSimulatedBoard(board) {
    this.simulatedBoard = board ?? null;
    $("tb-sim").hidden = !board;
    if (!board) return;
    if (!this.portTyped && board.relay_port) $("tb-relay-port").value = board.relay_port;
    const power = $("tb-sim-on");
    power.textContent = board.on ? "on" : "off";
    power.className = `badge ${board.on ? "ok" : "bad"}`;
    $("tb-sim-power").textContent = board.on ? "Switch off" : "Switch on";
    $("tb-sim-slow").checked = board.slow_handshake;
    $("tb-sim-where").textContent = `${board.address}:${board.port}`;
    $("tb-sim-counts").textContent = `${board.open_connections} open, ${board.accepted_connections} accepted so far`;
  }

  async switchBoard(change) {
    const power = $("tb-sim-power");
    if (power.disabled) return;
    power.disabled = $("tb-sim-slow").disabled = true;
    try {
      const board = await callService("/sim/tagboard", { method: "POST", body: change });
      this.showSimulatedBoard(board);
      say("tb-sim-message", `The simulated board is ${board.on ? "on" : "off"}${board.slow_handshake ? " and never answers the opening handshake" : ""}.`, "ok");
    } catch (failure) {
      say("tb-sim-message", `The simulated board was not changed: ${failure.message}.`, "bad");
      if (this.simulatedBoard) this.showSimulatedBoard(this.simulatedBoard);
    } finally {
      power.disabled = $("tb-sim-slow").disabled = false;
    }
  }
}

// What the end of a link means, in words; `asked` is whether this page asked for it.
function closeInWords({ opened, asked, port, code, reason }) {
  if (asked) return { text: "Disconnected.", tone: "" };
  if (!opened) {
    return { text: `The relay on port ${port} refused the connection (code ${code}): is the service running with its relay on that port?`, tone: "bad" };
  }
  const quoted = reason ? `"${reason}"` : "no reason given";
  if (reason === NO_BOARD_ADDRESS) {
    return { text: `The relay closed the link: ${quoted} (code ${code}). It knows no board address yet: use Find board or Set address, then connect again.`, tone: "bad" };
  }
  if (reason === BOARD_UNREACHABLE) {
    return { text: `The relay closed the link: ${quoted} (code ${code}). The board did not accept the connection or did not finish its handshake in time.`, tone: "bad" };
  }
  if (code === 1000) {
    return { text: `The connection ended: the board went away and the relay closed the link (code ${code}, ${quoted}).`, tone: "bad" };
  }
  return { text: `The connection ended unexpectedly (code ${code}, ${quoted}): the relay or the service may have stopped.`, tone: "bad" };
}

// The messages both ways, newest last, at most LOG_LENGTH of them; it follows the newest while
// scrolled to the end.
class MessageLog {
  constructor(list) {
    this.list = list;
    this.clear();
  }

  clear() {
    this.list.innerHTML = '<li class="muted tb-empty">No message yet.</li>';
  }

  // `direction` "in" (from the board) or "out" (sent); `data` a string or an ArrayBuffer.
  add(direction, data) {
    const item = this.item(direction === "in" ? "←" : "→");
    item.classList.add(`tb-${direction}`);
    const body = document.createElement("code");
    if (typeof data === "string") {
      item.dataset.kind = "text";
      body.textContent = data.length > TEXT_CHARS_SHOWN ? `${data.slice(0, TEXT_CHARS_SHOWN)}… (${data.length} characters)` : data;
    } else {
      item.dataset.kind = "binary";
      const bytes = new Uint8Array(data);
      const shown = [...bytes.subarray(0, HEX_BYTES_SHOWN)].map((byte) => byte.toString(16).padStart(2, "0")).join(" ");
      body.textContent = `${shown}${bytes.length > HEX_BYTES_SHOWN ? " …" : ""}`;
      const length = document.createElement("span");
      length.className = "tb-length muted";
      length.textContent = `binary, ${bytes.length} ${bytes.length === 1 ? "byte" : "bytes"}`;
      item.append(length);
    }
    item.append(body);
    this.append(item);
  }

  note(text) {
    const item = this.item("·");
    item.classList.add("tb-note", "muted");
    item.append(text);
    this.append(item);
  }

  item(arrow) {
    const item = document.createElement("li");
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString();
    const mark = document.createElement("span");
    mark.className = "tb-arrow";
    mark.textContent = arrow;
    item.append(time, mark);
    return item;
  }

  append(item) {
    const list = this.list;
    const following = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.querySelector(".tb-empty")?.remove();
    list.append(item);
    while (list.children.length > LOG_LENGTH) list.firstElementChild.remove();
    if (following) list.scrollTop = list.scrollHeight;
  }
}
