// The tag-board panel of the debug console, in Debian's Chromium against the real service on a
// simulated workstation with its simulated tag board: the board found by the search, a link
// through the relay showing the board's tag messages (text and binary) and the echo of a text
// sent from the panel, the board switched off said in words (the link ended, then no board found),
// a handshake the board never answers, and a refused address.
//   node tagboard_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { freePort } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TAG = '{"event":"tag","uid":"E004015012345678"}';
const TAG_HEX = [...Buffer.from(TAG)].map((byte) => byte.toString(16).padStart(2, "0")).join(" ");
const SEARCH_MS = 15000;  // a LAN search takes seconds
const BOARD_GONE_MS = 7000;  // covers the relay's 5 s limit on the board's handshake

const consolePage = new ConsolePage();
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary)));
after(() => consolePage.close());

const tagBoard = async () => (await (await service.get("/sim/devices")).json()).tag_board;
const addressMessage = () => page.locator("#tb-address-message");
const linkMessage = () => page.locator("#tb-link-message");
const received = (kind) => page.locator(`#tb-log li.tb-in[data-kind=${kind}]`);

async function findBoard() {
  await page.click("#tb-find");
  await page.locator("#tb-find:not([disabled])").waitFor({ timeout: SEARCH_MS });
}

async function shot(name) {
  await page.locator("#tagboard-panel").scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(artefacts, `tagboard_panel_${name}.png`), fullPage: true });
}

describe("tag-board panel", () => {
  it("fills in the simulated workstation's relay port, and says a port nobody listens on refused the connection", async () => {
    await page.locator("#tb-sim-on", { hasText: /^on$/ }).waitFor();
    const relayPort = String((await tagBoard()).relay_port);
    assert.equal(await page.inputValue("#tb-relay-port"), relayPort);

    await page.fill("#tb-relay-port", String(await freePort()));
    await page.click("#tb-connect");
    await linkMessage().locator("xpath=self::*[contains(., 'refused the connection')]").waitFor();
    assert.equal(await page.textContent("#tb-link"), "not connected");
    await page.fill("#tb-relay-port", relayPort);
  });

  it("finds the simulated board and the workstation's own address, one search at a time", async () => {
    // The search is held on its way to the service, so the busy state can be seen.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let searches = 0;
    await page.route("**/tagdeck_proxy_ip", async (route) => {
      ++searches;
      await held;
      await route.continue();
    });
    await page.click("#tb-find");
    await page.locator("#tb-find[aria-busy=true]", { hasText: "Searching…" }).waitFor();
    await page.click("#tb-find", { force: true });
    assert.equal(await page.locator("#tb-set-address").isDisabled(), true);
    release();
    await page.locator("#tb-find:not([disabled])").waitFor({ timeout: SEARCH_MS });
    await page.unroute("**/tagdeck_proxy_ip");
    assert.equal(searches, 1, "a second click while searching sends no second search");
    assert.match(await addressMessage().textContent(), /^Board found at 127\.0\.0\.2 .*This workstation is 127\.0\.0\.1\./);
    assert.equal(await addressMessage().getAttribute("data-tone"), "ok");
    assert.equal(await page.textContent("#tb-board"), "127.0.0.2");
  });

  it("connects through the relay and shows the board's tag messages as text and as binary hex with its length", async () => {
    await page.click("#tb-connect");
    await page.locator("#tb-link", { hasText: "connected" }).waitFor();
    await received("text").filter({ hasText: TAG }).first().waitFor();
    const binary = received("binary").first();
    await binary.waitFor();
    assert.equal(await binary.locator("code").textContent(), TAG_HEX);
    assert.equal(await binary.locator(".tb-length").textContent(), `binary, ${TAG.length} bytes`);
    assert.equal((await tagBoard()).open_connections, 1);
  });

  it("sends a text and shows it going out and its echo coming back", async () => {
    const text = "héllo board ✓";
    await page.fill("#tb-text", text);
    await page.click("#tb-send");
    await page.locator("#tb-log li.tb-out[data-kind=text] code", { hasText: text }).waitFor();
    await received("text").locator("code", { hasText: text }).waitFor();
    assert.equal(await page.inputValue("#tb-text"), "");
    await shot("connected");
  });

  it("says the board did not finish its handshake when it is slow to answer", async () => {
    await page.check("#tb-sim-slow");
    await page.locator("#tb-sim-message", { hasText: "never answers the opening handshake" }).waitFor();
    assert.equal((await tagBoard()).slow_handshake, true);
    await page.click("#tb-disconnect");
    await linkMessage().locator("xpath=self::*[text()='Disconnected.']").waitFor();
    await page.click("#tb-connect");
    await linkMessage().locator("xpath=self::*[contains(., 'Tagdeck device not reachable')]").waitFor({ timeout: BOARD_GONE_MS });
    assert.equal(await linkMessage().getAttribute("data-tone"), "bad");
    await page.uncheck("#tb-sim-slow");
    await page.locator("#tb-sim-message", { hasText: /^The simulated board is on\.$/ }).waitFor();
  });

  // The service keeps a found board for 5 s; the relay's limit on the handshake above outlasts it.
  it("says the link ended when the board is switched off, and then that no board is found", async () => {
    await page.click("#tb-connect");
    await received("binary").nth(1).waitFor();
    await page.click("#tb-sim-power");
    await page.locator("#tb-sim-on", { hasText: "off" }).waitFor();
    await linkMessage().locator("xpath=self::*[starts-with(., 'The connection ended: the board went away')]").waitFor();
    assert.equal(await linkMessage().getAttribute("data-tone"), "bad");
    assert.equal(await page.textContent("#tb-link"), "not connected");
    assert.equal(await page.locator("#tb-send").isDisabled(), true);

    await findBoard();
    assert.match(await addressMessage().textContent(), /^No board found: could not find a tagdeck in the local network \(HTTP 400\)\./);
    assert.equal(await addressMessage().getAttribute("data-tone"), "bad");
    assert.equal(await page.textContent("#tb-board"), "127.0.0.2 (found before)");
  });

  it("shows a refused address in words, and talks to the board at an address set by hand", async () => {
    await page.click("#tb-sim-power");
    await page.locator("#tb-sim-on", { hasText: /^on$/ }).waitFor();
    await page.fill("#tb-address", "host:80/x");
    await page.click("#tb-set-address");
    await addressMessage().locator("xpath=self::*[starts-with(., 'The address was refused: invalid target ip (HTTP 400).')]").waitFor();

    await page.fill("#tb-address", "127.0.0.2");
    await page.click("#tb-set-address");
    await addressMessage().locator("xpath=self::*[contains(., 'updated target ip')]").waitFor();
    await page.click("#tb-set-address");
    await addressMessage().locator("xpath=self::*[contains(., 'ip already saved')]").waitFor();
    assert.equal(await page.textContent("#tb-board"), "127.0.0.2 (set by hand)");

    await page.click("#tb-connect");
    await received("text").filter({ hasText: TAG }).nth(2).waitFor();
    await page.click("#tb-disconnect");
    await linkMessage().locator("xpath=self::*[text()='Disconnected.']").waitFor();
    await shot("wide");
    await page.setViewportSize({ width: 390, height: 800 });
    await shot("narrow");
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "the page overflows at 390 px");
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
