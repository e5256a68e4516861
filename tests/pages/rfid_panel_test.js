// The RFID panel of the debug console, in Debian's Chromium against the real service on a
// simulated workstation with a Tagplate pad: the refusal in words while the service has no pad
// unit, the panel connecting after a hardware scan, tags laid and lifted through the panel shown
// live with their kind and count, the reader's faults reaching the simulated pad, and a refused
// change said in red.
//   node rfid_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const PAD = "SIMTAG01A";
const TOKEN = token("rfid-panel");
const LIVE_MS = 1000;  // a tag laid shows within this

// A pad is a serial device with the Tagplate's USB identity, beside the camera's unit.
const WORKSTATION = { units: [
  { serial_number: "K47310-0001", cameras: [{ serial_number: "SIMQM0001" }] },
  { serial_number: "KTRv1-0001",
    serial_devices: [{ serial_number: PAD, manufacturer: "FTDI", vendor_id: 0x0403, product_id: 0x6001, description: "Tagplate" }] },
] };
const consolePage = new ConsolePage();
const workstation = consolePage.file("workstation.json", JSON.stringify(WORKSTATION));
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary, { serviceArgs: ["--simulate", "--workstation", workstation] })));
after(() => consolePage.close());

const pad = async () => (await (await service.get("/sim/devices")).json()).pads.find((listed) => listed.serial_number === PAD);
const padBlock = () => page.locator(`.rfid-pad[data-pad="${PAD}"]`);
const link = () => page.locator("#rfid-link");
const tag = (uid) => page.locator(`#rfid-tags li[data-uid="${uid}"]`);

async function scanHardware() {
  await page.fill("#token", TOKEN);
  const answered = page.waitForResponse((answer) => answer.url().includes("/scan_hardware"));
  await page.click("#scan");
  assert.equal((await answered).status(), 200);
}

async function shot(name) {
  await page.locator("#rfid-panel").scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(artefacts, `rfid_panel_${name}.png`), fullPage: true });
}

describe("RFID panel", () => {
  it("says in words that there is no pad, and what to do, before a hardware scan built its unit", async () => {
    await link().and(page.locator("[data-tone=bad]")).waitFor();
    assert.match(await link().textContent(), /^No RFID pad: the service has no Tagplate unit \("Tagplate unit not found"\)\. Attach a pad and run a hardware scan/);
    await padBlock().waitFor();  // the simulated pad's controls are there all the same
  });

  it("connects after a hardware scan and shows a laid tag with its kind and the count within a second", async () => {
    await scanHardware();
    await page.locator("#rfid-link[data-tone=ok]").waitFor();
    assert.equal(await page.textContent("#rfid-count"), "0 tags");

    await padBlock().locator("select[name=kind]").selectOption("decimal");
    await padBlock().locator("input[name=value]").fill("175304202");
    await padBlock().locator("button", { hasText: "Lay" }).click();
    await tag("175304202").waitFor({ timeout: LIVE_MS });
    assert.equal(await tag("175304202").locator(".rfid-kind").textContent(), "decimal");
    assert.equal(await page.textContent("#rfid-count"), "1 tag");
    assert.match(await page.textContent("#rfid-changed"), /^last change \d/);
    await shot("one_tag");
  });

  it("shows a written tag under the UID its record decodes to, and the empty set once every tag is lifted", async () => {
    await padBlock().locator("select[name=kind]").selectOption("written");
    await padBlock().locator("input[name=value]").fill("4142434445464748494a");
    await padBlock().locator("button", { hasText: "Lay" }).click();
    const { uid } = (await pad()).tags.find((laid) => laid.kind === "written");
    await tag(uid).locator(".rfid-kind", { hasText: "written" }).waitFor();
    await page.locator("#rfid-count", { hasText: "2 tags" }).waitFor();

    await tag("175304202").locator("button", { hasText: "Lift" }).click();
    await page.locator("#rfid-count", { hasText: "1 tag" }).waitFor();
    await padBlock().locator("button", { hasText: "Lift all" }).click();
    await page.locator("#rfid-tags li", { hasText: "No tag on the pad." }).waitFor();
    assert.equal(await page.textContent("#rfid-count"), "0 tags");
    assert.deepEqual((await pad()).tags, []);
  });

  it("switches the reader's faults on the simulated pad, and back", async () => {
    const faults = padBlock().locator("[data-form=faults]");
    await faults.locator("input[name=garbage]").check();
    await faults.locator("select[name=ending]").selectOption("never");
    await faults.locator("input[name=chunk_bytes]").fill("7");
    await faults.locator("button").click();
    await page.locator("#rfid-message[data-tone=ok]").waitFor();
    assert.deepEqual((await pad()).faults,
      { silent: false, ending: "never", cancelled_states: false, chunk_bytes: 7, garbage: true });

    await faults.locator("input[name=chunk_bytes]").fill("");
    await faults.locator("button").click();
    await page.locator("#rfid-message[data-tone=bad]", { hasText: "Split every is not a whole number" }).waitFor();

    await faults.locator("input[name=garbage]").uncheck();
    await faults.locator("select[name=ending]").selectOption("completed");
    await faults.locator("input[name=chunk_bytes]").fill("0");
    await faults.locator("button").click();
    await page.locator("#rfid-message[data-tone=ok]", { hasText: "scans complete, whole frames" }).waitFor();
    assert.equal((await pad()).faults.garbage, false);
  });

  it("shows the service's refusal of a tag in red and lays nothing", async () => {
    await padBlock().locator("select[name=kind]").selectOption("blank");
    await padBlock().locator("input[name=value]").fill("12");
    await padBlock().locator("button", { hasText: "Lay" }).click();
    await page.locator("#rfid-message[data-tone=bad]", { hasText: /^The pad was not changed: / }).waitFor();
    assert.deepEqual((await pad()).tags, []);
  });

  it("says there is no pad after a scan without it, and connects again after a scan with it replugged", async () => {
    await padBlock().locator("button", { hasText: "Unplug" }).click();
    await padBlock().locator("[data-is=plugged]", { hasText: "unplugged" }).waitFor();
    await scanHardware();
    await link().locator("xpath=self::*[starts-with(., 'No RFID pad')]").waitFor();

    await padBlock().locator("button", { hasText: "Replug" }).click();
    await padBlock().locator("[data-is=plugged]", { hasText: /^plugged$/ }).waitFor();
    await scanHardware();
    await page.locator("#rfid-link[data-tone=ok]").waitFor();
    await padBlock().locator("input[name=value]").fill("3141526535");
    await padBlock().locator("button", { hasText: "Lay" }).click();
    await tag("3141526535").locator(".rfid-kind", { hasText: "blank" }).waitFor();
    await shot("replugged");
    await page.setViewportSize({ width: 390, height: 800 });
    await shot("narrow");
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "the page overflows at 390 px");
    assert.deepEqual(consolePage.pageErrors, []);
  });
});
