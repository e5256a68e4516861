// The action and results panels in Debian's Chromium against the real service in simulated
// mode: an action in flight and what it waits for, results with their time and transaction id,
// the history across a reload without the token in any storage, the stand-in backend's
// registrations reused in two clicks, and an error result's text.
//   node actions_panel_test.js <lv-service binary> <artefact folder>
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ConsolePage } = require("./console_page.js");
const { token } = require("../support/service_process.js");

const [binary, artefacts] = process.argv.slice(2);
const TOKEN = token("actions-panel");
const CAMERA = "SIMQM0001";
const CENTRE = { x: 400, y: 300 };

const consolePage = new ConsolePage();
let page;
let service;
before(async () => ({ page, service } = await consolePage.start(binary)));
after(() => consolePage.close());

const pending = () => page.locator("#pending-actions li");
const latestResult = () => page.locator("#results li").first();

async function post(route, body) {
  const answer = await service.post(route, { body });
  assert.equal(answer.status, 200, `${route} answered ${answer.status}`);
}

async function scanAndSelect() {
  await page.fill("#token", TOKEN);
  await page.click("#scan");
  await page.locator("#units li[data-unit^='K4731'] button").click();
  await page.locator("#units li.selected").waitFor();
  await consolePage.waitForState("READY");
}

// Submits an action of `kind` and resolves with its result's entry once it is in.
async function submit(kind, transactionId) {
  const before = await page.locator("#results li details").count();
  await page.selectOption("#action-kind", kind);
  if (transactionId !== undefined) await page.fill("#transaction-id", transactionId);
  await page.click("#submit-action");
  await page.locator("#results li details").nth(before).waitFor();
  return latestResult();
}

async function response(result) {
  return JSON.parse(await result.locator("pre").textContent());
}

describe("actions and their results", () => {
  before(scanAndSelect);

  it("shows an action waiting for centring, then for the backend, then its result", async () => {
    await post(`/sim/cameras/${CAMERA}/stone`, { x: 120, y: 100 });
    await consolePage.waitForState("PREVIEW");
    await page.selectOption("#action-kind", "id");
    await page.fill("#transaction-id", "tx-pending-1");
    await page.click("#submit-action");

    const item = pending().first();
    await item.locator(".wait-reason", { hasText: "centring" }).waitFor();
    assert.equal(await item.locator("strong").textContent(), "id");
    assert.match(await item.locator(".transaction").textContent(), /tx-pending-1/);
    assert.match(await page.locator("#action-message").textContent(), /accepted.*tx-pending-1/i);
    const waited = await item.locator(".waited").textContent();
    await page.waitForFunction((first) => document.querySelector("#pending-actions .waited").textContent !== first, waited);
    assert.equal(await page.locator("#results li details").count(), 0, "a result before the stone is centred");
    await page.locator("#results-panel").screenshot({ path: path.join(artefacts, "actions_pending.png") });

    await post("/sim/backend/behaviour", { failure: "none", delay_ms: 1500 });
    await post(`/sim/cameras/${CAMERA}/stone`, CENTRE);
    await item.locator(".wait-reason", { hasText: "the backend" }).waitFor();
    const result = latestResult();
    await result.locator("details").waitFor();
    await post("/sim/backend/behaviour", { failure: "none", delay_ms: 0 });

    assert.equal(await result.locator(".badge").textContent(), "200");
    assert.match(await result.locator("summary .transaction").textContent(), /tx-pending-1/);
    assert.match(await result.locator("summary .time").textContent(), /\d:\d\d.*after \d+ s/);
    assert.equal((await response(result)).ID, "tx-pending-1");
    await page.locator("#pending-actions").waitFor({ state: "hidden" });
    const message = await page.locator("#action-message").textContent();
    assert.doesNotMatch(message, /accepted/i);
    assert.match(message, /tx-pending-1.*200/);
  });

  it("keeps each result's time and transaction id when the next one comes", async () => {
    const firstTime = await latestResult().locator("summary .time").textContent();
    await submit("id", "tx-second");
    const [newer, older] = [page.locator("#results li").nth(0), page.locator("#results li").nth(1)];
    assert.match(await newer.locator("summary .transaction").textContent(), /tx-second/);
    assert.match(await older.locator("summary .transaction").textContent(), /tx-pending-1/);
    assert.equal(await older.locator("summary .time").textContent(), firstTime);
  });

  it("matches a result that comes before the answer accepting its action", async () => {
    // The acceptance is held back until the result has come over the channel.
    await page.route("**/action", async (route) => {
      const answer = await route.fetch();
      await page.locator("#results li[data-transaction='tx-early'] details").waitFor();
      await route.fulfill({ response: answer });
    });
    try {
      await submit("id", "tx-early");
      await page.locator("#action-message", { hasText: "answered 200" }).waitFor();
    } finally {
      await page.unroute("**/action");
    }
    assert.equal(await pending().count(), 0, "no action left pending");
    assert.match(await latestResult().locator("summary .transaction").textContent(), /tx-early/);
  });

  it("shows a waiting action that a newer one replaced with the service's 409, not as pending", async () => {
    await post(`/sim/cameras/${CAMERA}/stone`, { x: 650, y: 450 });
    await consolePage.waitForState("PREVIEW");
    await page.selectOption("#action-kind", "id");
    for (const id of ["tx-replaced", "tx-replacing"]) {
      await page.fill("#transaction-id", id);
      await page.click("#submit-action");
      await page.locator(`#pending-actions li[data-transaction="${id}"]`).waitFor();
    }
    const replaced = page.locator('#results li[data-transaction="tx-replaced"]');
    await replaced.waitFor();
    assert.equal(await replaced.locator(".badge").textContent(), "409");
    assert.equal(await replaced.locator(".result-error").textContent(),
      "A later action request replaced this one before it could run.");
    assert.equal(await pending().count(), 1);

    await post(`/sim/cameras/${CAMERA}/stone`, CENTRE);
    await page.locator('#results li[data-transaction="tx-replacing"] details').waitFor();
    await page.locator("#pending-actions").waitFor({ state: "hidden" });
  });

  it("authenticates the last registration in two clicks, as the stand-in's rule says", async () => {
    await page.locator("#standin-rules", { hasText: "registered before" }).waitFor();
    const registration = await submit("fp", "tx-register-7");
    assert.deepEqual(await response(registration), { ID: "tx-register-7", status: "registered", stoneType: "diamond" });
    await page.fill("#transaction-id", "tx-something-else");

    const before = await page.locator("#results li details").count();
    await page.click("#use-registered");
    await page.click("#submit-action");
    await page.locator("#results li details").nth(before).waitFor();

    const authentication = latestResult();
    assert.equal(await authentication.locator("strong").textContent(), "auth");
    assert.match(await authentication.locator("summary .transaction").textContent(), /tx-register-7/);
    assert.deepEqual(await response(authentication), { ID: "tx-register-7", status: "authenticated", authenticated: true });
  });

  it("shows an error result's text above the raw answer", async () => {
    await post("/sim/backend/behaviour", { failure: "server_error", delay_ms: 0 });
    const result = await submit("auth", "tx-failing");
    await post("/sim/backend/behaviour", { failure: "none", delay_ms: 0 });

    assert.equal(await result.locator(".badge").textContent(), "500");
    const error = result.locator(".result-error");
    assert.equal(await error.textContent(), "Internal server error.");
    assert.ok(await error.isVisible());
    const above = await result.evaluate((item) =>
      Boolean(item.querySelector(".result-error").compareDocumentPosition(item.querySelector("pre")) & Node.DOCUMENT_POSITION_FOLLOWING));
    assert.ok(above, "the error text is not above the raw answer");
    await page.screenshot({ path: path.join(artefacts, "actions_panel.png"), fullPage: true });
    await page.setViewportSize({ width: 390, height: 800 });
    await page.locator("#results-panel").screenshot({ path: path.join(artefacts, "actions_panel_narrow.png") });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "the page overflows at 390 px");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("keeps the history across a reload, and the token in no storage", async () => {
    const summaries = () => page.locator("#results li summary").allTextContents();
    const shown = await summaries();
    await page.reload();
    await page.locator("#results li details").first().waitFor();
    assert.deepEqual(await summaries(), shown);
    assert.equal(await page.locator("#use-registered").isDisabled(), false, "the last registration is forgotten");

    const stored = await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }, document.cookie]));
    assert.match(stored, /tx-register-7/);
    assert.doesNotMatch(stored, new RegExp(TOKEN));
    const cookies = await page.context().cookies();
    assert.ok(!cookies.some((cookie) => cookie.value.includes(TOKEN)), "a cookie holds the token");
  });
});
