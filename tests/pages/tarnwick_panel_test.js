// The Tarnwick panel of the debug console in Debian's Chromium against the real service on a
// simulated workstation of the built-in Quellmark and Tarnwick units, the Tarnwick's controller
// sped up so that an alignment takes seconds: the Tarnwick's preview, a region of interest dragged on it,
// drawn and sent with the action, the stages of its alignments as they arrive, the alignment
// images after each, the reset button pressed during a scan (its action withdrawn), the controller's faults and scene,
// the user's exposure and stone type reaching the unit, and a Quellmark without any of it.
//   node tarnwick_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TOKEN = token("tarnwick-panel");
const TARNWICK = "K58640-0001";
const QUELLMARK = "K47310-0001";
const ALIGNMENT_MS = 60000;  // a whole simulated alignment, well above what it takes
// The built-in units, the controller five times as fast, sampling often enough that the scans
// still see the table within its two bright degrees.
const WORKSTATION = {
  units: [
    { serial_number: QUELLMARK, exposure: 10000, cameras: [{ serial_number: "SIMQM0001", sensor: { width: 800, height: 600 } }] },
    {
      serial_number: TARNWICK,
      exposure: 20000,
      cameras: [{ serial_number: "SIMTW0001", sensor: { width: 1280, height: 1024 } }],
      serial_devices: [{ serial_number: "SIMARD0001", manufacturer: "Arduino (www.arduino.cc)", vendor_id: 0x2341, product_id: 0x0043 }],
      motion_controller: { speed_scale: 5, sample_period_ms: 4 },
    },
  ],
};
const IMAGES = ["best_img.png", "matrix_scan_locating.png", "matrix_scan_refining.png", "autofocus.png"];
const RED = "rgb(198, 40, 40)";

const consolePage = new ConsolePage();
let page;
let service;
const description = consolePage.file("workstation.json", JSON.stringify(WORKSTATION));
before(async () => ({ page, service } = await consolePage.start(binary, {
  serviceArgs: ["--simulate", "--workstation", description],
  cwd: consolePage.ownFolder(),
})));
after(() => consolePage.close());

const controllerRow = () => page.locator("#tw-controllers .tw-controller").first();

async function devices() {
  return (await service.get("/sim/devices")).json();
}

// The newest alignment once it has ended: its outcome and its stages' names, texts and colours.
// Found and read in one step: the list is drawn anew as statuses come, which replaces its items.
async function endedRun() {
  const ended = await page.waitForFunction(() => {
    const run = document.querySelector("#tw-runs > li.newest:not([data-outcome=running])");
    return run && {
      outcome: run.dataset.outcome,
      stages: [...run.querySelectorAll(".stage")].map((stage) => ({
        name: stage.dataset.stage,
        text: stage.querySelector(".stage-text").textContent,
        colour: getComputedStyle(stage).color,
      })),
    };
  }, null, { timeout: ALIGNMENT_MS });
  return ended.jsonValue();
}

async function submit(kind) {
  await page.selectOption("#action-kind", kind);
  await page.click("#submit-action");
  await page.locator("#action-message", { hasText: "Action request accepted." }).waitFor();
}

// The src of each alignment image shown, null for one not shown.
function shownImages() {
  return page.evaluate((names) => names.map((name) =>
    document.querySelector(`#tw-images figure[data-image="${name}"] img`)?.src ?? null), IMAGES);
}

describe("Tarnwick panel", () => {
  it("shows the panel and the rotated eighth-size preview for the selected Tarnwick", async () => {
    await page.fill("#token", TOKEN);
    await page.click("#scan");
    await page.locator(`#units li[data-unit='${TARNWICK}'] button`).click();
    await page.locator("#tarnwick-panel").waitFor();
    await consolePage.waitForState("PREVIEW");
    const camera = (await devices()).controllers[0].camera;
    const { sensor } = (await devices()).cameras.find((listed) => listed.serial_number === camera);
    await page.waitForFunction(({ width, height }) => {
      const canvas = document.getElementById("preview");
      return canvas.width === width && canvas.height === height;
    }, { width: Math.floor(sensor.height / 8), height: Math.floor(sensor.width / 8) });
    assert.ok(await consolePage.canvasSpread() > 20, "the preview shows the stone");
    assert.equal(await page.locator("#action-kind option[value=align]").isDisabled(), false);
    assert.ok(await page.locator("#input-exposure").isVisible());
  });

  it("draws a region of interest dragged on the preview and sends it with the action", async () => {
    await consolePage.dragOnPreview([0.1, 0.12], [0.9, 0.88]);
    const roi = {};
    for (const name of ["startX", "startY", "endX", "endY"]) {
      roi[name] = Number(await page.locator(`#tw-roi-form input[name=${name}]`).inputValue());
    }
    for (const [name, expected] of Object.entries({ startX: 0.1, startY: 0.12, endX: 0.9, endY: 0.88 })) {
      assert.ok(Math.abs(roi[name] - expected) < 0.02, `${name} ${roi[name]} is not near ${expected}`);
    }
    const canvas = await page.locator("#preview").boundingBox();
    const box = await page.locator("#roi-overlay .roi-box").boundingBox();
    assert.ok(Math.abs(box.x - (canvas.x + roi.startX * canvas.width)) <= 2, "the box starts where the drag did");
    assert.ok(Math.abs(box.width - (roi.endX - roi.startX) * canvas.width) <= 2, "the box is as wide as the drag");
    assert.ok(Math.abs(box.height - (roi.endY - roi.startY) * canvas.height) <= 2, "the box is as high as the drag");
    await page.screenshot({ path: path.join(artefacts, "tarnwick_panel_roi_1280.png") });

    let sent = null;
    await page.route("**/action", async (route) => {
      sent = route.request().postDataJSON();
      await route.continue();
    });
    await submit("align");
    await page.unroute("**/action");
    assert.equal(sent.action, "align");
    assert.deepEqual(sent.params.roi, roi);
  });

  it("shows the alignment's stages in order as they come, then its result", async () => {
    const run = await endedRun();
    const names = run.stages.map((stage) => stage.name);
    assert.deepEqual(names.filter((name) => name !== "Locating"), ["Refining", "Focusing", "Completed"]);
    assert.ok(names.indexOf("Locating") <= 0, "locating, if it ran, came first");
    assert.equal(run.outcome, "completed");
    assert.equal(run.stages.at(-1).text, "Alignment completed.");
    const result = page.locator("#results li").first();
    await result.locator("strong", { hasText: "align" }).waitFor();
    assert.equal(await result.locator(".badge").textContent(), "200");
    assert.deepEqual(JSON.parse(await result.locator("pre").textContent()), { message: "Alignment completed." });
  });

  it("shows the alignment images the alignment has written", async () => {
    await page.waitForFunction((names) => names.every((name) =>
      document.querySelector(`#tw-images figure[data-image="${name}"] .note`)?.textContent.startsWith("after the alignment")
      || document.querySelector(`#tw-images figure[data-image="${name}"]`)?.dataset.shown === "no"), IMAGES);
    const shown = await shownImages();
    for (const [index, name] of IMAGES.entries()) {
      const answer = await service.get(`/alignment/${name}`);
      assert.equal(shown[index] !== null, answer.status === 200, `${name} is shown exactly when the service has it`);
    }
    // The locating scan runs only when the table is not in view at once.
    for (const name of ["best_img.png", "matrix_scan_refining.png", "autofocus.png"]) {
      assert.notEqual(shown[IMAGES.indexOf(name)], null, `${name} is shown`);
    }
    const natural = await page.locator('#tw-images figure[data-image="autofocus.png"] img').evaluate((img) => img.naturalWidth);
    assert.ok(natural > 100, "the focus plot is a picture");
  });

  it("fails the alignment in red when the reset button is pressed during a scan, and shows the images anew", async () => {
    const before = await shownImages();
    await submit("align");
    // The table is in view since the last alignment: the refining scan runs first.
    await page.locator("#tw-runs > li.newest[data-outcome=running] .stage[data-stage=Refining]").waitFor({ timeout: ALIGNMENT_MS });
    await controllerRow().locator("button", { hasText: "Press reset button" }).click();
    await page.locator("#tw-sim-message", { hasText: "Reset button of" }).waitFor();
    const run = await endedRun();
    assert.equal(run.outcome, "failed");
    assert.deepEqual(run.stages.at(-1), { name: "Failed", text: "Reset button pressed.", colour: RED });
    // No result comes for the action the unit withdrew: the results panel ends it with the reason.
    const result = page.locator("#results li").first();
    await result.locator(".badge", { hasText: "withdrawn" }).waitFor();
    assert.equal(await result.locator(".result-error").textContent(), "Reset button pressed.");
    assert.equal(await page.locator("#pending-actions li").count(), 0);
    await consolePage.waitForState("PREVIEW");
    await page.waitForFunction((old) => {
      const src = document.querySelector('#tw-images figure[data-image="best_img.png"] img')?.src;
      return src && src !== old;
    }, before[0]);
  });

  it("switches the controller's faults and sets its scene, refusals in red and in words", async () => {
    const row = controllerRow();
    await row.locator("input[name=reply_delay_ms]").fill("70000");
    await row.locator("button", { hasText: "Apply faults" }).click();
    await page.locator("#tw-sim-message[data-tone=bad]", { hasText: "reply delay must be a whole number" }).waitFor();
    assert.equal(await page.locator("#tw-sim-message").evaluate((line) => getComputedStyle(line).color), RED);

    await row.locator("input[name=garbage]").check();
    await row.locator("input[name=reply_delay_ms]").fill("0");
    await row.locator("button", { hasText: "Apply faults" }).click();
    await page.locator("#tw-sim-message[data-tone=ok]", { hasText: "garbage lines" }).waitFor();
    assert.equal((await devices()).controllers[0].faults.garbage, true);
    await row.locator("input[name=garbage]").uncheck();
    await row.locator("button", { hasText: "Apply faults" }).click();
    await page.locator("#tw-sim-message[data-tone=ok]", { hasText: "no faults" }).waitFor();

    const scene = row.locator("form[data-form=scene]");
    await scene.locator("input[name=x]").fill("5.5");
    await scene.locator("input[name=best_focus]").fill("22");
    await scene.locator("button").click();
    await page.locator("#tw-sim-message[data-tone=ok]", { hasText: "in focus at 22 mm" }).waitFor();
    const listing = await devices();
    const camera = listing.cameras.find((listed) => listed.serial_number === listing.controllers[0].camera);
    assert.equal(camera.scene.aligned_tilt.x, 5.5);
    assert.equal(camera.scene.best_focus, 22);

    const position = row.locator("form[data-form=position]");
    await position.locator("input[name=x]").fill("99");
    await position.locator("button").click();
    await page.locator("#tw-sim-message[data-tone=bad]", { hasText: "The scene was not changed: invalid request: x" }).waitFor();
    await position.locator("input[name=x]").fill("3");
    await position.locator("button").click();
    await page.locator("#tw-sim-message[data-tone=ok]", { hasText: "placed at x 3°" }).waitFor();
    await row.locator('dd[data-axis="x"]', { hasText: /^3\.00°/ }).waitFor();
  });

  it("sends the user's exposure and stone type to the unit", async () => {
    await page.fill("#input-exposure", "400");
    await page.selectOption("#input-stone", "ruby");
    await page.click("#send-input");
    await page.locator("#input-message[data-tone=ok]", { hasText: "exposure 400 µs" }).waitFor();
    await consolePage.field("user_defined_exposure").filter({ hasText: /^400$/ }).waitFor();
    await page.fill("#input-exposure", "-5");
    await page.click("#send-input");
    await page.locator("#input-message[data-tone=bad]", { hasText: "positive number of microseconds" }).waitFor();
  });

  it("fits 1280 and 390 px screens without overflow", async () => {
    await page.screenshot({ path: path.join(artefacts, "tarnwick_panel_1280.png"), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.locator("#tarnwick-panel").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artefacts, "tarnwick_panel_390.png"), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("leaves a Quellmark without the Tarnwick's controls", async () => {
    await page.locator(`#units li[data-unit='${QUELLMARK}'] button`).click();
    await page.locator("#units li.selected", { hasText: QUELLMARK }).waitFor();
    await page.locator("#tarnwick-panel").waitFor({ state: "hidden" });
    assert.equal(await page.locator("#action-kind option[value=align]").isDisabled(), true);
    assert.equal(await page.locator("#input-exposure").isVisible(), false);
    assert.equal(await page.locator("#roi-overlay").isVisible(), false);
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
