// The debug console of a real service in simulated mode, opened in Debian's Chromium through
// playwright-core, for the page tests (one file per panel, each with its own service and page).
//   const consolePage = new ConsolePage();
//   let page;
//   before(async () => ({ page } = await consolePage.start(binary)));
//   after(() => consolePage.close());
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { ServiceProcess } = require("../support/service_process.js");

const WAIT_MS = 10000;

class ConsolePage {
  service = null;
  browser = null;
  page = null;
  pageErrors = [];  // the messages of uncaught script errors on the page
  folder = null;    // the files the test hands the service (see file), removed by close

  // Writes `text` to a file of that name in a folder of this page's own and returns its path:
  // a workstation description or a log file for the service.
  file(name, text = "") {
    const file = path.join(this.ownFolder(), name);
    fs.writeFileSync(file, text);
    return file;
  }

  // The folder of this page's own, made on first use: for files, or the service's `cwd`.
  ownFolder() {
    this.folder ??= fs.mkdtempSync(path.join(os.tmpdir(), "lv-console-page-"));
    return this.folder;
  }

  // Starts the service with `serviceArgs` (in the working directory `cwd`, when given) and
  // opens its /debug page; `close` ends what started.
  async start(binary, { serviceArgs = ["--simulate"], viewport = { width: 1280, height: 800 }, cwd } = {}) {
    this.service = await ServiceProcess.start(binary, serviceArgs, { cwd });
    this.browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      chromiumSandbox: process.getuid?.() !== 0,  // the sandbox cannot start as root
      args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });
    this.page = await this.browser.newPage({ viewport });
    this.page.setDefaultTimeout(WAIT_MS);
    this.page.on("pageerror", (error) => this.pageErrors.push(error.message));
    await this.page.goto(this.service.url + "/debug");
    return this;
  }

  async close() {
    await this.browser?.close();
    await this.service?.stop();
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
  }

  waitForState(name) {
    return this.page.waitForFunction((expected) => document.getElementById("unit-state").textContent === expected, name);
  }

  // The value shown for a field of the unit status record.
  field(name) {
    return this.page.locator(`#status-fields dd[data-field="${name}"]`);
  }

  // Drags on the preview from one point to another, given as fractions of the picture.
  async dragOnPreview(from, to) {
    const box = await this.page.locator("#preview").boundingBox();
    const at = ([fx, fy]) => [box.x + fx * box.width, box.y + fy * box.height];
    await this.page.mouse.move(...at(from));
    await this.page.mouse.down();
    await this.page.mouse.move(...at(to), { steps: 10 });
    await this.page.mouse.up();
  }

  // Spread of the grey levels drawn on the canvas: 0 for a blank or uniform one.
  canvasSpread() {
    return this.page.evaluate(() => {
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
}

module.exports = { ConsolePage };
