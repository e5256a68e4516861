// The debug console in Debian's Chromium against the real service in simulated mode: what a
// tester does on the page, from scan to action result, with the scene controls.
//   node debug_console_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TOKEN = token("debug-console");

const consolePage = new ConsolePage();
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary)));
after(() => consolePage.close());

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
    assert.ok(await consolePage.canvasSpread() > 50, "the preview canvas is blank");
    await page.waitForFunction(() => /frames\/s/.test(document.getElementById("fps").textContent));
  });

  it("follows the stone dragged away from the centre and back: PREVIEW, then READY", async () => {
    await consolePage.dragOnPreview([0.5, 0.5], [0.2, 0.25]);
    await consolePage.waitForState("PREVIEW");
    assert.equal(await consolePage.field("diamond_centered").textContent(), "no");
    await consolePage.dragOnPreview([0.2, 0.25], [0.5, 0.5]);
    await consolePage.waitForState("READY");
    assert.equal(await consolePage.field("diamond_centered").textContent(), "yes");
  });

  it("submits an action and shows the backend's result", async () => {
    assert.deepEqual(await submitAction("id"), { code: "200", action: "id" });
    assert.match(await page.locator("#action-message").textContent(), /answered 200/);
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
    await consolePage.waitForState("CAMERA_DISCONNECTED");
    await camera.locator(".badge.bad").waitFor();
    await page.locator(".scene-camera [data-do=plug]").first().click();
    await consolePage.waitForState("SHUTDOWN");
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
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
