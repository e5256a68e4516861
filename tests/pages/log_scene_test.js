// The service log and the simulated scene panels of the debug console, in Debian's Chromium
// against the real service in simulated mode with a log file: the log followed without a click
// and filtered by level; the scene's fields checked before anything is sent, refusals shown
// with the values in force, and the stone's fields following a drag.
//   node log_scene_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const CAMERA = "SIMQM0001";
const TARNWICK_CAMERA = "SIMTW0001"; // the built-in workstation's other camera
const TOKEN = token("log-scene");

// Records of an earlier run the log file already holds: the service appends to it. A level
// is cut to 7 letters, and an exception's text follows its record on lines of its own.
const consolePage = new ConsolePage();
const logFile = consolePage.file("lv.log", [
  "2026-01-05 09:00:00,001 :: DEBUG   :: nvhw.earlier              :: earlier debug record",
  "2026-01-05 09:00:00,002 :: CRITICA :: nvhw.earlier              :: earlier critical record",
  "Traceback of the earlier critical record",
  "",
].join("\n"));

let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary, { serviceArgs: ["--simulate", "--log-file", logFile] })));
after(() => consolePage.close());

const camera = async () => (await (await service.get("/sim/devices")).json()).cameras.find((c) => c.serial_number === CAMERA);
const sceneRow = () => page.locator(`.scene-camera[data-camera="${CAMERA}"]`);

// A refresh draws the rows anew once the listing has come: what a test fills must be the new.
async function refreshScene() {
  const shown = await sceneRow().elementHandle();
  await page.click("#refresh-scene");
  await page.waitForFunction((row) => !row.isConnected, shown);
}
const logLine = (text) => page.locator("#log .log-line", { hasText: text });

// How far the log is scrolled from its end, in pixels.
const distanceFromEnd = () => page.$eval("#log", (log) => log.scrollHeight - log.scrollTop - log.clientHeight);

// Logs one ERROR record per name: user input for a unit that is not selected.
async function logErrors(names) {
  const socket = await service.connect();
  for (const name of names) socket.emit("user_input", { unit: name });
  await service.waitForLog(names.at(-1));
}

describe("service log panel", () => {
  it("follows the log while on screen: a new record appears without a click, kept at the end", async () => {
    await page.locator("#log-panel").scrollIntoViewIfNeeded();
    await logLine("Serving on").waitFor();
    await logErrors(Array.from({ length: 40 }, (_, i) => `follow-${i}`));
    await logLine("follow-39 is not active").waitFor();
    assert.ok(await distanceFromEnd() < 2, "the log is not scrolled to its end");
  });

  it("stays where the user scrolled up to while new records arrive", async () => {
    await page.$eval("#log", (log) => { log.scrollTop = 0; });
    await logErrors(["while-scrolled-up"]);
    await logLine("while-scrolled-up").waitFor();
    assert.equal(await page.$eval("#log", (log) => log.scrollTop), 0);
    await page.$eval("#log", (log) => { log.scrollTop = log.scrollHeight; });
  });

  it("marks each record with its level, an exception's lines with their record", async () => {
    // A scan that finds no camera warns (so does each unit build that looks for its camera).
    const cameras = [CAMERA, TARNWICK_CAMERA];
    for (const unplugged of cameras) await service.post(`/sim/cameras/${unplugged}/unplug`);
    await service.get("/scan_hardware", { headers: { Authorization: `Bearer ${TOKEN}` } });
    for (const unplugged of cameras) await service.post(`/sim/cameras/${unplugged}/replug`);
    const classOf = (text) => logLine(text).first().getAttribute("class");
    await logLine("No cameras detected").first().waitFor();
    assert.equal(await classOf("No cameras detected"), "log-line level-warning");
    assert.equal(await classOf("follow-0 is not active"), "log-line level-error");
    assert.equal(await classOf("earlier critical record"), "log-line level-critical");
    assert.match(await logLine("earlier critical record").textContent(), /\nTraceback of the earlier critical record$/);
    assert.equal(await classOf("earlier debug record"), "log-line level-debug");
    assert.equal(await classOf("Serving on"), "log-line level-info");
    const tint = (text) => logLine(text).first().evaluate((line) => getComputedStyle(line).backgroundColor);
    assert.notEqual(await tint("follow-0 is not active"), await tint("Serving on"));
    assert.notEqual(await tint("No cameras detected"), await tint("Serving on"));
  });

  it("shows only the records of the level chosen and above", async () => {
    const shown = () => page.$$eval("#log .log-line", (lines) => lines.filter((line) => line.offsetParent).map((line) => line.className));
    const levels = async () => [...new Set(await shown())].sort();
    await page.selectOption("#log-level", "ERROR");
    assert.deepEqual(await levels(), ["log-line level-critical", "log-line level-error"]);
    await page.selectOption("#log-level", "WARNING");
    assert.deepEqual(await levels(), ["log-line level-critical", "log-line level-error", "log-line level-warning"]);
    await page.selectOption("#log-level", "");
    assert.deepEqual(await levels(), ["debug", "info", "warning", "error", "critical"].map((level) => `log-line level-${level}`).sort());
  });
});

describe("simulated scene panel", () => {
  // The scene requests the page sends, to show that a refused field sends none.
  const sent = [];
  before(() => page.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname.startsWith("/sim/")) sent.push(request.url());
  }));

  it("refuses an empty field in words and sends nothing", async () => {
    const stone = (await camera()).stone;
    const cases = [
      { field: sceneRow().locator("input[name=x]"), button: sceneRow().locator("[data-do=move]"), words: "x is empty: enter a number of pixels." },
      { field: sceneRow().locator("input[name=y]"), button: sceneRow().locator("[data-do=move]"), words: "y is empty: enter a number of pixels." },
      { field: sceneRow().locator("input[name=radius]"), button: sceneRow().locator("[data-do=centre]"), words: "radius is empty: enter a number of pixels." },
      { field: sceneRow().locator("input[name=drop_every]"), button: sceneRow().locator("[data-do=faults]"), words: "drop every is empty: enter a number of frames (0 for none)." },
      { field: page.locator("#backend-delay"), button: page.locator("#behaviour-form button[type=submit]"), words: "delay is empty: enter a number of milliseconds (0 for none)." },
    ];
    for (const { field, button, words } of cases) {
      await refreshScene();
      await field.fill("");
      await button.click();
      await page.locator("#scene-message[data-tone=bad]", { hasText: words }).waitFor();
    }
    assert.deepEqual(sent, []);
    assert.deepEqual((await camera()).stone, stone);
  });

  it("shows a refused value in red and puts back the values in force", async () => {
    const { stone } = await camera();
    await sceneRow().locator("input[name=x]").fill("5000");
    await sceneRow().locator("input[name=y]").fill("10");
    await sceneRow().locator("[data-do=move]").click();
    const message = page.locator("#scene-message[data-tone=bad]", { hasText: "x: Input should be less than or equal to 800" });
    await message.waitFor();
    assert.equal(await message.evaluate((line) => getComputedStyle(line).color), "rgb(198, 40, 40)");
    await page.waitForFunction((x) => document.querySelector(".scene-camera input[name=x]").value === x, String(Math.round(stone.x)));
    assert.equal(await sceneRow().locator("input[name=y]").inputValue(), String(Math.round(stone.y)));
    assert.deepEqual((await camera()).stone, stone);
  });

  it("shows an unknown camera's 404 in red", async () => {
    // As from a service that no longer has the camera the panel lists.
    const route = `**/sim/cameras/${CAMERA}/unplug`;
    await page.route(route, (request) => request.fulfill({ status: 404, contentType: "text/html", body: "<h1>Not Found</h1>" }));
    await sceneRow().locator("[data-do=plug]").click();
    await page.locator("#scene-message[data-tone=bad]", { hasText: "the service has no such simulated device (HTTP 404)" }).waitFor();
    await page.unroute(route);
    assert.equal((await camera()).plugged, true);
    assert.equal(await sceneRow().locator("[data-do=plug]").textContent(), "Unplug");
  });

  it("sets drop every beside incomplete every", async () => {
    await refreshScene();
    await sceneRow().locator("input[name=incomplete_every]").fill("0");
    await sceneRow().locator("input[name=drop_every]").fill("4");
    await sceneRow().locator("[data-do=faults]").click();
    await page.locator("#scene-message[data-tone=ok]", { hasText: "every frame arrives complete, 1 in 4 is dropped" }).waitFor();
    assert.deepEqual((await camera()).frame_faults, { incomplete_every: 0, drop_every: 4, miss_trigger_every: 0 });
    assert.equal(await sceneRow().locator("input[name=drop_every]").inputValue(), "4");
  });

  it("moves the x and y fields with a drag on the preview as it happens", async () => {
    const { sensor } = await camera();
    const box = await page.locator("#preview").boundingBox();
    const to = async (fx, fy) => page.mouse.move(box.x + fx * box.width, box.y + fy * box.height, { steps: 4 });
    const fields = async () => [await sceneRow().locator("input[name=x]").inputValue(), await sceneRow().locator("input[name=y]").inputValue()];
    await to(0.5, 0.5);
    await page.mouse.down();
    await to(0.25, 0.75);
    // Still dragging: the fields show where the pointer is.
    assert.deepEqual(await fields(), [String(Math.round(0.25 * sensor.width)), String(Math.round(0.75 * sensor.height))]);
    await to(0.75, 0.25);
    assert.deepEqual(await fields(), [String(Math.round(0.75 * sensor.width)), String(Math.round(0.25 * sensor.height))]);
    await page.mouse.up();
    await page.locator("#scene-message[data-tone=ok]", { hasText: `Stone of ${CAMERA} at (${Math.round(0.75 * sensor.width)}, ${Math.round(0.25 * sensor.height)})` }).waitFor();
    const { stone } = await camera();
    assert.deepEqual([stone.x, stone.y], [Math.round(0.75 * sensor.width), Math.round(0.25 * sensor.height)]);
  });

  it("tells the unit of an emerald with the right article", async () => {
    await page.fill("#token", TOKEN);
    await page.click("#scan");
    await page.locator("#units li[data-unit^='K4731'] button").click();
    await page.locator("#units li.selected").waitFor();
    await page.selectOption("#input-stone", "emerald");
    await page.click("#send-input");
    await page.locator("#input-message", { hasText: "the stone is an emerald;" }).waitFor();
  });
});

describe("the page with both panels", () => {
  it("fits the page at a laptop's and a phone's width, the log still at its end, and raised no script error", async () => {
    await page.locator("#log-panel").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artefacts, "log_scene.png"), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390);
    // The narrower log is taller: it still shows its end.
    await page.waitForFunction(() => { const log = document.getElementById("log"); return log.scrollHeight - log.scrollTop - log.clientHeight < 2; });
    for (const panel of ["scene", "log"]) {
      await page.locator(`#${panel}-panel`).screenshot({ path: path.join(artefacts, `${panel}_panel_390.png`) });
    }
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
