// The live preview and the instrument facts of the debug console in Debian's Chromium against
// the real service in simulated mode: the picture is dimmed with its reason in words whenever
// it is not live, the rate counts new pictures only, and the state timeline and the simulated
// camera's frame counters show what happened.
//   node preview_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const CAMERA = "/sim/cameras/SIMQM0001";

const consolePage = new ConsolePage();
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary)));
after(() => consolePage.close());

const reason = () => page.locator("#preview-reason");
// The rate counts the new pictures of the last moments, so it falls to 0 soon after they stop.
const noNewPictures = () => page.waitForFunction(() => document.getElementById("fps").dataset.rate === "0");

async function waitForReason(pattern) {
  await page.locator("#preview-reason", { hasText: pattern }).waitFor();
  assert.ok(await page.locator("#preview.dimmed").count(), "the picture is not dimmed");
}

// The preview shows a live picture: neither dimmed nor with a reason.
async function waitForLive() {
  await reason().waitFor({ state: "hidden" });
  assert.equal(await page.locator("#preview.dimmed").count(), 0);
}

describe("live preview", () => {
  it("shows the selected unit's picture live, sharp at a whole multiple of its size", async () => {
    await page.fill("#token", token("preview-panel"));
    await page.click("#scan");
    await page.locator("#units li[data-unit^='K4731'] button").click();
    await page.locator("#preview-empty").waitFor({ state: "hidden" });
    // The scene is still, so the picture repeats; the camera's counters show it is live.
    await page.waitForTimeout(1500);
    await waitForLive();

    const size = () => page.evaluate(() => {
      const canvas = document.getElementById("preview");
      return { width: canvas.width, shown: canvas.getBoundingClientRect().width, rendering: getComputedStyle(canvas).imageRendering };
    });
    const fitted = await size();
    assert.equal(fitted.rendering, "pixelated");
    assert.ok(Number.isInteger(fitted.shown / fitted.width), `shown ${fitted.shown} px for ${fitted.width} px`);
    await page.selectOption("#preview-scale", "3");
    assert.equal((await size()).shown, 3 * fitted.width);
    await page.selectOption("#preview-scale", "fit");
  });

  it("counts a moved stone's pictures as new", async () => {
    await consolePage.dragOnPreview([0.5, 0.5], [0.4, 0.45]);
    await page.waitForFunction(() => Number(document.getElementById("fps").dataset.rate) > 0);
    await consolePage.dragOnPreview([0.4, 0.45], [0.5, 0.5]);
    await consolePage.waitForState("READY");
  });

  it("dims the picture when the camera delivers only incomplete frames, and counts them", async () => {
    await service.post(CAMERA + "/frame_faults", { body: { incomplete_every: 1 } });
    await waitForReason("only incomplete frames");
    await noNewPictures();
    await page.waitForFunction(() => /[1-9]\d* incomplete/.test(document.getElementById("frame-counters").textContent));

    await service.post(CAMERA + "/frame_faults", { body: { incomplete_every: 0 } });
    await waitForLive();
  });

  it("saves the picture as a PNG file", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#preview-snapshot")]);
    assert.match(download.suggestedFilename(), /^preview-K47310-0001-.*\.png$/);
    const file = path.join(artefacts, "preview_snapshot.png");
    await download.saveAs(file);
    assert.deepEqual([...fs.readFileSync(file).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  });

  it("dims the picture of an unplugged camera with the reason and no new pictures", async () => {
    await service.post(CAMERA + "/unplug");
    await waitForReason("The camera is disconnected");
    await noNewPictures();
    await page.screenshot({ path: path.join(artefacts, "preview_unplugged.png") });
  });

  it("says the unit shut down once the camera is back", async () => {
    await service.post(CAMERA + "/replug");
    await waitForReason("shut down (SHUTDOWN)");
    await noNewPictures();
  });

  it("lists the unit's states with their times, newest first", async () => {
    const entries = await page.locator("#state-timeline li").evaluateAll((items) =>
      items.map((item) => ({ state: item.dataset.state, time: item.querySelector("time").textContent })));
    const states = entries.map((entry) => entry.state);
    assert.deepEqual(states.slice(0, 2), ["SHUTDOWN", "CAMERA_DISCONNECTED"]);
    assert.ok(states.includes("READY"), `no READY in ${states}`);
    for (const { time } of entries) assert.match(time, /\d:\d\d:\d\d/);
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
