// The debug console in Debian's Chromium against the real service in simulated mode: what a
// tester does on the page, from scan to action result, with the scene controls.
//   node debug_console_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { ServiceProcess } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TOKEN = "console-test-token";
const WAIT_MS = 10000;

let service;
let browser;
let page;
const pageErrors = [];

before(async () => {
  service = await ServiceProcess.start(binary, ["--simulate"]);
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,  // the sandbox cannot start as root
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(WAIT_MS);
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(service.url + "/debug");
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

function waitForState(name) {
  return page.waitForFunction((expected) => document.getElementById("unit-state").textContent === expected, name);
}
const field = (name) => page.locator(`#status-fields dd[data-field="${name}"]`);

// Drags on the preview from one point to another, given as fractions of the picture.
async function dragOnPreview(from, to) {
  const box = await page.locator("#preview").boundingBox();
  const at = ([fx, fy]) => [box.x + fx * box.width, box.y + fy * box.height];
  await page.mouse.move(...at(from));
  await page.mouse.down();
  await page.mouse.move(...at(to), { steps: 10 });
  await page.mouse.up();
}

// Spread of the grey levels drawn on the canvas: 0 for a blank or uniform one.
function canvasSpread() {
  return page.evaluate(() => {
    const canvas = document.getElementById("preview");
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let low = 255;
    let high = 0;
    for (let i = 0; i < data.length; i += 4) {
      const grey = (data[i] + data[i + 1] + data[i + 2]) / 3;
      low = Math.min(low, grey);
      high = Math.max(high, grey);
    }
    return high - low;
  });
}

async function submitAction(kind) {
  const before = await page.locator("#results li details").count();
  await page.selectOption("#action-kind", kind);
  await page.click("#submit-action");
  await page.locator("#results li details").nth(before).waitFor();
  const latest = page.locator("#results li details").first();
  return { code: await latest.locator(".badge").textContent(), action: await latest.locator("strong").textContent() };
}

describe("debug console on a simulated workstation", () => {
  it("shows the service's health, version and simulated mode", async () => {
    await page.locator("#health.ok").waitFor();
    assert.match(await page.locator("#version").textContent(), /^\d+\.\d+\.\d+$/);
    await page.locator("#scene-panel").waitFor();
    await page.locator("#channel.ok").waitFor();
  });

  it("refuses a scan without a token in words", async () => {
    await page.click("#scan");
    await page.locator("#hardware-message", { hasText: "Enter a bearer token" }).waitFor();
  });

  it("scans the hardware and lists the Quellmark unit", async () => {
    await page.fill("#token", TOKEN);
    await page.click("#scan");
    await page.locator("#units li[data-unit^='K4731']").waitFor();
  });

  it("selects the unit and draws its preview frames", async () => {
    await page.locator("#units li[data-unit^='K4731'] button").click();
    await page.locator("#units li.selected").waitFor();
    await page.locator("#preview-empty").waitFor({ state: "hidden" });
    assert.ok(await canvasSpread() > 50, "the preview canvas is blank");
    await page.waitForFunction(() => /frames\/s/.test(document.getElementById("fps").textContent));
  });

  it("follows the stone dragged away from the centre and back: PREVIEW, then READY", async () => {
    await dragOnPreview([0.5, 0.5], [0.2, 0.25]);
    await waitForState("PREVIEW");
    assert.equal(await field("diamond_centered").textContent(), "no");
    await dragOnPreview([0.2, 0.25], [0.5, 0.5]);
    await waitForState("READY");
    assert.equal(await field("diamond_centered").textContent(), "yes");
  });

  it("submits an action and shows the backend's result", async () => {
    assert.deepEqual(await submitAction("id"), { code: "200", action: "id" });
    assert.match(await page.locator("#action-message").textContent(), /accepted/i);
    await page.screenshot({ path: path.join(artefacts, "debug_console.png") });
  });

  it("shows the backend's refusal when the stand-in refuses tokens", async () => {
    await page.selectOption("#backend-failure", "unauthorized");
    await page.click("#behaviour-form button[type=submit]");
    await page.waitForFunction(() => /Stand-in backend/.test(document.getElementById("scene-message").textContent));
    assert.deepEqual(await submitAction("auth"), { code: "401", action: "auth" });
  });

  it("reports an unplugged camera, and SHUTDOWN once it is back", async () => {
    const camera = page.locator(".scene-camera").first();
    await camera.locator("[data-do=plug]").click();
    await waitForState("CAMERA_DISCONNECTED");
    await camera.locator(".badge.bad").waitFor();
    await page.locator(".scene-camera [data-do=plug]").first().click();
    await waitForState("SHUTDOWN");
  });

  it("makes the camera deliver incomplete frames and then complete ones again", async () => {
    const faults = async () => (await (await fetch(service.url + "/sim/devices")).json()).cameras[0].frame_faults;
    const camera = page.locator(".scene-camera").first();
    await camera.locator("input[name=incomplete_every]").fill("3");
    await camera.locator("[data-do=faults]").click();
    await page.locator("#scene-message", { hasText: "1 frame in 3 arrives incomplete" }).waitFor();
    assert.equal((await faults()).incomplete_every, 3);
    await page.locator(".scene-camera input[name=incomplete_every]").first().fill("0");
    await page.locator(".scene-camera [data-do=faults]").first().click();
    await page.locator("#scene-message", { hasText: "every frame arrives complete" }).waitFor();
    assert.equal((await faults()).incomplete_every, 0);
  });

  it("keeps the token out of the browser's storage and raised no script error", async () => {
    const stored = await page.evaluate(() => JSON.stringify(localStorage) + JSON.stringify(sessionStorage) + document.cookie);
    assert.ok(!stored.includes(TOKEN), "the token was stored");
    const cookies = await page.context().cookies();
    assert.ok(!cookies.some((cookie) => cookie.value.includes(TOKEN)), "the token is in a cookie");
    assert.deepEqual(pageErrors, []);
  });
});
