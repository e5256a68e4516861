// The instrument panel of the debug console in Debian's Chromium against the real service on a
// simulated workstation with a tag reader: the stone type the page told the unit, the camera's
// exposure as the simulator has it, and the workstation's serial devices.
//   node instrument_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const WORKSTATION = {
  units: [
    { serial_number: "K47310-0001", exposure: 10000, cameras: [{ serial_number: "SIMQM0001", sensor: { width: 800, height: 600 } }] },
    { serial_number: "KTRv1-0001", serial_devices: [{ serial_number: "SIMTAG01A", manufacturer: "FTDI", vendor_id: 1027, product_id: 24577, description: "Tag reader" }] },
  ],
};

const consolePage = new ConsolePage();
const description = consolePage.file("workstation.json", JSON.stringify(WORKSTATION));
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary, {
  serviceArgs: ["--simulate", "--workstation", description],
  viewport: { width: 390, height: 844 },
})));
after(() => consolePage.close());

const fact = (name) => page.locator(`#instrument-facts dd[data-fact="${name}"]`);
const exposure = async () => (await (await service.get("/sim/devices")).json()).cameras[0].exposure_time;

describe("instrument panel", () => {
  it("lists the workstation's serial devices with their USB identity", async () => {
    await page.locator("#serial-devices li", { hasText: "SIMTAG01A" }).waitFor();
    const text = await page.locator("#serial-devices").textContent();
    assert.match(text, /FTDI · 0403:6001 · Tag reader/);
    assert.match(text, /\/dev\/pts\/\d+/);
  });

  it("shows the stone type the page told the unit and the exposure that follows it", async () => {
    await page.fill("#token", token("instrument-panel"));
    await page.click("#scan");
    await page.locator("#units li[data-unit='K47310-0001'] button").click();
    await consolePage.waitForState("READY");
    await fact("exposure").filter({ hasText: "10000 µs (camera SIMQM0001)" }).waitFor();

    await page.selectOption("#input-stone", "ruby");
    await page.click("#send-input");
    await fact("stone").filter({ hasText: /^ruby \(user input, / }).waitFor();
    // The unit sets the exposure for a ruby; the panel shows it at its next poll.
    let changed;
    for (const deadline = Date.now() + 5000; Date.now() < deadline; await page.waitForTimeout(100)) {
      changed = await exposure();
      if (changed !== 10000 && (await fact("exposure").textContent()).startsWith(`${changed} µs`)) break;
    }
    assert.notEqual(changed, 10000);
    assert.match(await fact("exposure").textContent(), new RegExp(`^${changed} µs`));
  });

  it("fits the narrow screen without overflow", async () => {
    await page.screenshot({ path: path.join(artefacts, "instrument_panel_390.png"), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
