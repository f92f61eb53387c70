// The script run again and again: in one document a closed notice stays closed and an open one is
// kept, what it remembers stays in its own world, twenty runs cost what one does; and it copes with
// odd documents and with a page that has taken over its own built-ins.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, logIn, panelState } from "./harness.mjs";

const fx = usePageFixture();
const NOTICE = { title: "Game Update", content: "Servers restart at noon.<br>See you there!" };

const count = (page, selector) => page.locator(selector).count();

test("in one document a closed notice stays closed and an open one is kept; a new document shows it again", async (t) => {
  for (const world of ["main", "isolated"]) {
    await t.test(`${world} world`, async () => {
      const page = await fx.open("/", { bridge: null });
      await fx.inject(page, NOTICE, { world });
      await page.locator(".vornWindow.visible").waitFor();
      await page.evaluate(() => (window.firstOverlay = document.getElementById("vorn-alert-overlay")));

      // A load event that brought no new document: the open notice is the same one, and still closes.
      await fx.inject(page, NOTICE, { world });
      assert.equal(await page.evaluate(() => document.getElementById("vorn-alert-overlay") === window.firstOverlay), true);
      assert.equal(await count(page, ".vornWindow.visible"), 1);
      assert.equal(await count(page, "#vorn-flash-launcher"), 1);
      await page.keyboard.press("Escape");
      assert.equal(await count(page, "#vorn-alert-overlay"), 0);

      for (let run = 0; run < 3; run++) await fx.inject(page, NOTICE, { world });
      await page.waitForTimeout(100);
      assert.equal(await count(page, "#vorn-alert-overlay"), 0);
      assert.equal(await count(page, "#vorn-flash-launcher"), 1);

      await page.reload();
      await fx.inject(page, NOTICE, { world });
      await page.locator(".vornWindow.visible").waitFor();
      assert.equal(await count(page, "#vorn-alert-overlay"), 1);
    });
  }
});

test("what the script remembers is neither a page global nor anything the page can read in the DOM", async () => {
  const page = await fx.open("/", { bridge: null });
  const pageView = () =>
    page.evaluate(() => ({
      globals: Object.getOwnPropertyNames(window).length,
      documentKeys: [...Object.getOwnPropertyNames(document), ...Object.getOwnPropertySymbols(document).map(String)],
      attributes: [document.documentElement, document.head, document.body].map((node) => [...node.attributes].map((a) => a.name).join()),
    }));
  const before = await pageView();
  await fx.inject(page, NOTICE, { world: "isolated" });
  await page.locator(".vornWindow.visible").waitFor();
  await page.click(".vornOK");
  await fx.inject(page, NOTICE, { world: "isolated" });
  assert.equal(await count(page, "#vorn-alert-overlay"), 0);
  assert.deepEqual(await pageView(), before);
});

// Counters of the whole renderer after a full garbage collection.
async function rendererCounters(cdp) {
  for (let pass = 0; pass < 3; pass++) await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const value = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
  return { nodes: value.Nodes, listeners: value.JSEventListeners, heap: value.JSHeapUsedSize };
}

// Before the fix each run kept the one before it alive: after 20 runs 501 nodes instead of 64, 81
// listeners instead of 5, and twice the heap. The first run that cleaned a notice stays reachable
// through the Trusted Types policy that the cleaner registers with the window (some 120 KiB, its
// elements let go), so the heap is compared with two runs' and with one run's plus that.
test("twenty runs in one document hold the nodes, listeners and heap of one", async (t) => {
  for (const notice of ["open", "closed"]) {
    await t.test(`notice ${notice}`, async () => {
      const page = await fx.open("/", { bridge: null });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      const runTo = async (runs) => {
        while (runs > (runTo.done ?? 0)) {
          await fx.inject(page, NOTICE, { world: "isolated", bridge: {} });
          runTo.done = (runTo.done ?? 0) + 1;
        }
        await page.waitForTimeout(100);
        return rendererCounters(cdp);
      };
      await fx.inject(page, NOTICE, { world: "isolated", bridge: {} });
      runTo.done = 1;
      await page.locator(".vornWindow.visible").waitFor();
      if (notice === "closed") await page.keyboard.press("Escape");
      const one = await runTo(1);
      const two = await runTo(2);
      const twenty = await runTo(20);
      t.diagnostic(`after 1 run ${JSON.stringify(one)}; 2 runs ${JSON.stringify(two)}; 20 runs ${JSON.stringify(twenty)}`);
      assert.ok(twenty.listeners <= one.listeners, `listeners ${one.listeners} -> ${twenty.listeners}`);
      assert.ok(twenty.nodes <= one.nodes + 5, `nodes ${one.nodes} -> ${twenty.nodes}`);
      assert.ok(twenty.heap - two.heap < 64 * 1024, `heap ${two.heap} -> ${twenty.heap}`);
      assert.ok(twenty.heap - one.heap < 192 * 1024, `heap ${one.heap} -> ${twenty.heap}`);
    });
  }
});

// Each row: what the page does first, in its own world, and what then must hold.
const ODD_PAGES = [
  {
    name: "no root element, one added later",
    launches: false, // the page's markup, and with it the play-now address, went with the root
    prepare: () => document.documentElement.remove(),
    later: () => {
      const root = document.createElement("html");
      root.append(document.createElement("head"), document.createElement("body"));
      document.appendChild(root);
    },
  },
  { name: "no head", prepare: () => document.head.remove(), styleIn: "HTML" },
  {
    name: "elements with the launcher's ids already there",
    prepare: () => {
      document.head.insertAdjacentHTML("beforeend", '<style id="vorn-style-all">#x{}</style>');
      document.body.insertAdjacentHTML(
        "afterbegin",
        '<div id="vorn-flash-launcher">fake</div><div id="vorn-alert-overlay" class="vornOverlay">fake</div>' +
          '<p id="vorn-flash-launcher-status">page text</p><b id="vorn-flash-launcher-button">x</b>',
      );
    },
  },
  {
    name: "built-ins replaced in the page's world",
    world: "isolated",
    prepare: () => {
      const broken = () => {
        throw new Error("replaced by the page");
      };
      Element.prototype.append = Node.prototype.appendChild = Node.prototype.replaceChildren = broken;
      Element.prototype.remove = Node.prototype.addEventListener = EventTarget.prototype.addEventListener = broken;
      window.setTimeout = window.fetch = Object.assign = broken;
    },
  },
];

test("odd documents and a page's replaced built-ins neither make it throw nor leave a broken panel", async (t) => {
  for (const row of ODD_PAGES) {
    await t.test(row.name, async () => {
      const page = await fx.open("/", { bridge: row.world ? null : {} });
      await logIn(page);
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.evaluate(row.prepare);
      await fx.inject(page, NOTICE, { world: row.world ?? "main", bridge: row.world ? {} : null });
      if (row.later) {
        await page.waitForTimeout(600);
        await page.evaluate(row.later);
      }
      await page.locator(".vornWindow.visible").waitFor();
      const built = await page.evaluate(() => {
        const style = document.getElementById("vorn-style-all");
        return {
          ids: ["vorn-style-all", "vorn-flash-launcher", "vorn-alert-overlay"].map((id) => document.querySelectorAll(`[id="${id}"]`).length),
          style: [style.tagName, style.parentElement.tagName, style.textContent.length > 1000],
          panel: [...document.getElementById("vorn-flash-launcher").children].map((child) => child.id),
          looks: getComputedStyle(document.getElementById("vorn-flash-launcher")).position,
        };
      });
      assert.deepEqual(built, {
        ids: [1, 1, 1],
        style: ["STYLE", row.styleIn ?? "HEAD", true],
        panel: ["vorn-flash-launcher-header", "vorn-flash-launcher-button", "vorn-flash-launcher-status"],
        looks: "fixed",
      });
      await page.keyboard.press("Escape");
      assert.equal(await count(page, "#vorn-alert-overlay"), 0);
      await page.click("#vorn-flash-launcher #vorn-flash-launcher-button");
      const status = page.locator("#vorn-flash-launcher #vorn-flash-launcher-status");
      await status.and(page.locator(":not(:has-text('...'))")).waitFor();
      assert.equal(await status.textContent(), row.launches === false ? "No game start address found." : "Flash client started!");
      if (row.name.includes("ids")) assert.equal(await page.locator("p#vorn-flash-launcher-status").textContent(), "page text");
      assert.deepEqual(errors, []);
    });
  }
});

test("a panel of an earlier run is not written into by its launch", async () => {
  const page = await fx.open("/", { bridge: { hold: true } });
  await logIn(page);
  await fx.inject(page, null);
  await page.click("#vorn-flash-launcher-button");
  await page.waitForFunction(() => window.__fakeBridge.calls.length === 1);
  await fx.inject(page, null);
  await page.evaluate(() => window.__fakeBridge.release({ success: true, message: "Protocol vorn:// called." }));
  await page.waitForTimeout(1800);
  const state = await panelState(page);
  assert.deepEqual(
    { label: state.label, disabled: state.disabled, status: state.status, calls: state.bridgeCalls.map((call) => call.op) },
    { label: "\u{1F680} Play Flash Game", disabled: false, status: null, calls: ["launch_client"] },
  );
});
