// The hardware and status panels in Debian's Chromium against the real service in simulated
// mode (with a log file): the selection the page shows is the service's, and failures are told
// in words with what to do next.
//   node selection_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { pause, token, until } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TOKEN = token("selection-panel");
const UNIT = "K47310-0001";
const CAMERA = "SIMQM0001";

const consolePage = new ConsolePage();
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary, {
  serviceArgs: ["--simulate", "--log-file", consolePage.file("lv-service.log")],
})));
after(() => consolePage.close());

const text = (selector, on = page) => on.locator(selector).textContent();
const unitItem = (on = page) => on.locator(`#units li[data-unit="${UNIT}"]`);
const setBackendFailure = (failure) => service.post("/sim/backend/behaviour", { body: { failure } });
const setIncompleteEvery = (n) => service.post(`/sim/cameras/${CAMERA}/frame_faults`, { body: { incomplete_every: n } });

// Presses Scan hardware and resolves with the panel's message once the scan has ended.
async function scan() {
  await page.evaluate(() => { document.getElementById("hardware-message").textContent = ""; });
  await page.click("#scan");
  await page.waitForFunction(() => /^(Scan done|Hardware scan failed)/.test(document.getElementById("hardware-message").textContent));
  return text("#hardware-message");
}

async function selectOnPage() {
  await unitItem().locator("button", { hasText: "Select" }).click();
  await page.locator(`#units li.selected[data-unit="${UNIT}"]`).waitFor();
  await consolePage.waitForState("READY");
}

async function openSecondPage() {
  const second = await consolePage.browser.newPage({ viewport: { width: 390, height: 844 } });
  second.errors = [];
  second.on("pageerror", (error) => second.errors.push(error.message));
  await second.goto(service.url + "/debug");
  return second;
}

describe("the selection and the reasons on the console", () => {
  let watcher;  // another /lv client: it deselects, and it sees the frames the service sends
  let second;   // another page, opened while the unit is in ERROR

  it("says in words why a scan failed, and that the units stay", async () => {
    await page.fill("#token", TOKEN);
    const cases = [
      ["unauthorized", /refused the bearer token.*401 Unauthorized/],
      ["forbidden", /does not allow this token.*403 Forbidden/],
      ["not_json", /answer is not JSON/],
      ["redirect_loop", /redirects without end/],
      ["dropped", /dropped the connection/],
    ];
    for (const [failure, words] of cases) {
      await setBackendFailure(failure);
      const message = await scan();
      assert.match(message, words, failure);
      assert.match(message, /The units stay as they were\.$/, failure);
    }
    await setBackendFailure("none");
  });

  it("scans without calling a unit gone when none was selected", async () => {
    assert.equal(await scan(), "Scan done: 3 unit(s).");
    await unitItem().locator("button", { hasText: "Select" }).waitFor();
    for (const line of ["#hardware-message", "#units-message", "#status-time"]) {
      assert.doesNotMatch(await text(line), /gone/, line);
    }
  });

  it("shows why a failed action put the unit in ERROR, and what to do next", async () => {
    await selectOnPage();
    await setIncompleteEvery(1);
    await page.click("#submit-action");
    await consolePage.waitForState("ERROR");
    await page.locator("#status-why", { hasText: "gave no image" }).waitFor();
    assert.match(await text("#status-why"), /^The fp action failed: Camera SIMQM0001 gave no image/);
    assert.match(await text("#status-why-source"), /action result/);
    assert.match(await text("#status-next"), /Scan the hardware again .* to rebuild it/);
    await page.screenshot({ path: path.join(artefacts, "selection_error_reason.png") });
  });

  it("selects the unit again by itself once a rescan rebuilt it, and its frames return", async () => {
    watcher = await service.connect();
    await setIncompleteEvery(0);
    const inError = watcher.frames.length;
    await pause(500);
    assert.equal(watcher.frames.length, inError, "frames came from a unit in ERROR");
    assert.equal(await scan(), "Scan done: 3 unit(s).");
    await page.locator("#units-message", { hasText: `${UNIT} selected again by the page: a scan had rebuilt it.` }).waitFor();
    await page.locator(`#units li.selected[data-unit="${UNIT}"]`).waitFor();
    await consolePage.waitForState("READY");
    await until(() => watcher.frames.length >= inError + 3, "frames after the unit was selected again");
    assert.ok(await page.locator("#status-advice").isHidden(), "the ERROR reason outlived the rebuild");
  });

  it("shows the unit as not selected, with Select, when another client deselects it", async () => {
    watcher.emit("deselect_unit");
    await unitItem().locator("button", { hasText: "Select" }).waitFor();
    assert.equal(await page.locator("#units li.selected").count(), 0);
    assert.match(await text("#units-message"), new RegExp(`The service deselected ${UNIT}`));
    assert.equal(await text("#unit-state"), "–");
    assert.equal(await page.inputValue("#action-unit"), "");
    await selectOnPage();
  });

  it("shows the service's selection on another page, and the ERROR reason from the log", async () => {
    await setIncompleteEvery(1);
    const { backend } = await (await service.get("/sim/devices")).json();
    const accepted = await service.post("/action", {
      headers: { Authorization: `Bearer ${TOKEN}` },
      body: { url: backend.url, serial_number: UNIT, action: "id", transaction_id: "tx-log", params: { stoneType: "ruby" } },
    });
    assert.equal(accepted.status, 200);
    await consolePage.waitForState("ERROR");
    await page.locator("#status-why", { hasText: "The id action failed" }).waitFor();

    second = await openSecondPage();
    await second.locator(`#units li.selected[data-unit="${UNIT}"]`).waitFor();
    await second.locator("#status-why", { hasText: "Camera SIMQM0001 gave no image for the action" }).waitFor();
    assert.match(await text("#status-why-source", second), /the service log at \d\d:\d\d:\d\d/);
    assert.match(await text("#status-next", second), /Scan the hardware again/);
    await second.screenshot({ path: path.join(artefacts, "selection_log_reason_390.png"), fullPage: true });
    await setIncompleteEvery(0);
  });

  it("says the selected unit is gone only when the scan lost it; /status tells the other page", async () => {
    await service.post(`/sim/cameras/${CAMERA}/unplug`);
    assert.equal(await scan(), "Scan done: 2 unit(s). The selected unit is gone after the scan.");
    assert.equal(await text("#status-time"), "The selected unit is gone after the scan.");
    // The other page learns it from /status answering "No selected unit".
    await second.locator("#units-message", { hasText: `The service no longer has ${UNIT} selected` }).waitFor();
    assert.equal(await second.locator("#units li.selected").count(), 0);
    await service.post(`/sim/cameras/${CAMERA}/replug`);
    assert.equal(await scan(), "Scan done: 3 unit(s).");
    await unitItem().locator("button", { hasText: "Select" }).waitFor();
  });

  it("raised no script error on either page", () => {
    assert.deepEqual(consolePage.pageErrors, []);
    assert.deepEqual(second.errors, []);
  });
});
