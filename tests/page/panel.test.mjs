// The frame and the launcher panel: what the script adds to a portal page, its button states, and
// how it behaves when the host runs it again, early, or in a world of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, styleDifferences, panelState, playAndSettle, logIn, screenshotPath, wrapForHost } from "./harness.mjs";

const fx = usePageFixture();
const NOTICE = { title: "Game Update", content: "Servers restart at noon.<br>See you there!" };

function ourElements(page) {
  return page.evaluate(() => ({
    styles: document.querySelectorAll("#vorn-style-all").length,
    styleInHead: document.getElementById("vorn-style-all")?.parentElement === document.head,
    panels: document.querySelectorAll("#vorn-flash-launcher").length,
    overlays: document.querySelectorAll("#vorn-alert-overlay").length,
  }));
}

test("the panel is the document's last child, right after the body, with header, button and a hidden status line", async () => {
  const page = await fx.open();
  await fx.inject(page, null);
  const shape = await page.evaluate(() => {
    const panel = document.getElementById("vorn-flash-launcher");
    const button = document.getElementById("vorn-flash-launcher-button");
    const status = document.getElementById("vorn-flash-launcher-status");
    return {
      afterBody: document.documentElement.lastElementChild === panel && panel.previousElementSibling === document.body,
      children: [...panel.children].map((child) => `${child.tagName.toLowerCase()}#${child.id}`),
      header: document.getElementById("vorn-flash-launcher-header").textContent,
      buttonType: button.type,
      buttonContent: [...button.childNodes].map((node) => (node.nodeType === 1 ? `<span#${node.id}>${node.textContent}` : node.textContent)),
      statusText: status.textContent,
      statusShown: getComputedStyle(status).display !== "none",
      inShadowRoot: panel.getRootNode() !== document,
    };
  });
  assert.deepEqual(shape, {
    afterBody: true,
    children: ["div#vorn-flash-launcher-header", "button#vorn-flash-launcher-button", "div#vorn-flash-launcher-status"],
    header: "VORNHALD",
    buttonType: "button",
    buttonContent: ["<span#vorn-flash-launcher-icon>\u{1F680}", " Play Flash Game"],
    statusText: "",
    statusShown: false,
    inShadowRoot: false,
  });
  assert.deepEqual(await ourElements(page), { styles: 1, styleInHead: true, panels: 1, overlays: 0 });
});

// [element, state, style], sizes in CSS pixels.
const PANEL_STYLE = [
  ["#vorn-flash-launcher", "ready", `position: fixed; right: 25px; bottom: 25px; z-index: 2147483647; width: 270px;
    padding: 0; border-radius: 13px; overflow: hidden; font-family: "Segoe UI", Arial, sans-serif; color: #241600;
    user-select: none; box-shadow: 0 10px 30px rgba(0,0,0,.50), 0 3px 8px rgba(0,0,0,.35); border: 2px solid #8b641e;
    background: linear-gradient(145deg, #f9d77b, #d89b27)`],
  ["#vorn-flash-launcher-header", "ready", `padding: 9px 14px; background: linear-gradient(180deg, rgba(255,255,255,.30),
    rgba(0,0,0,.10)); border-bottom: 1px solid rgba(80,50,0,.35); font-size: 12px; font-weight: 700;
    letter-spacing: 1.2px; text-transform: uppercase; text-align: center; color: #493000;
    text-shadow: 0 1px 0 rgba(255,255,255,.50)`],
  ["#vorn-flash-launcher-button", "ready", `display: block; width: 100%; min-height: 64px; padding: 10px 14px;
    border: none; outline: none; cursor: pointer; color: #241600;
    background: linear-gradient(180deg, #ffe49a 0%, #ffc34e 48%, #eaa323 100%);
    font-family: "Segoe UI", Arial, sans-serif; font-size: 17px; font-weight: 700;
    text-shadow: 0 1px 0 rgba(255,255,255,.55); transition: filter 0.15s ease, transform 0.10s ease, box-shadow 0.15s ease`],
  ["#vorn-flash-launcher-icon", "ready", "font-size: 24px; vertical-align: -3px; margin-right: 7px"],
  ["#vorn-flash-launcher-button", "hovered", "filter: brightness(1.08)"],
  ["#vorn-flash-launcher-button", "pressed", "transform: translateY(1px)"],
  ["#vorn-flash-launcher-button", "starting", "cursor: wait; filter: grayscale(0.2) brightness(0.85)"],
  ["#vorn-flash-launcher-status", "starting", `display: block; padding: 8px 10px; background: rgba(40,25,0,.86);
    color: #ffe7a0; text-align: center; font-size: 11px; line-height: 1.35`],
  ["#vorn-flash-launcher-status", "failed", "color: #ff9c9c"],
];

test("the style sheet gives the panel its place and look in each state", async () => {
  const page = await fx.open("/", { bridge: { hold: true } });
  await logIn(page);
  await fx.inject(page, null);
  const button = page.locator("#vorn-flash-launcher-button");
  const reach = {
    ready: async () => {},
    hovered: () => button.hover(),
    pressed: async () => {
      await button.hover();
      await page.mouse.down();
    },
    starting: async () => {
      await page.mouse.up();
      await page.waitForFunction(() => window.__fakeBridge.calls.length === 1);
    },
    failed: async () => {
      await page.evaluate(() => window.__fakeBridge.release({ success: false, error: "No token." }));
      await page.locator("#vorn-flash-launcher-status.error").waitFor();
    },
  };
  let state = null;
  for (const [selector, wanted, declarations] of PANEL_STYLE) {
    if (wanted !== state) await reach[(state = wanted)]();
    assert.deepEqual(await styleDifferences(page, selector, declarations), {}, `${selector} when ${state}`);
  }
});

test("the button goes from ready to starting to started, and a second click while starting is ignored", async () => {
  const page = await fx.open("/", { bridge: { hold: true } });
  await logIn(page);
  await fx.inject(page, null);
  await page.locator("#vorn-flash-launcher").screenshot({ path: screenshotPath("panel-ready") });
  assert.deepEqual(await panelState(page), {
    icon: "\u{1F680}", label: "\u{1F680} Play Flash Game", disabled: false, status: null, error: false, bridgeCalls: [],
  });

  await page.click("#vorn-flash-launcher-button");
  await page.waitForFunction(() => window.__fakeBridge.calls.length === 1);
  await page.mouse.click(...(await centre(page, "#vorn-flash-launcher-button")));
  await page.evaluate(() => document.getElementById("vorn-flash-launcher-button").dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await page.locator("#vorn-flash-launcher").screenshot({ path: screenshotPath("panel-starting") });
  const starting = await panelState(page);
  assert.deepEqual(starting, {
    icon: "\u23F3", label: "\u23F3 Starting...", disabled: true, status: "Starting Flash client...", error: false,
    bridgeCalls: [{ op: "launch_client", args: ["t0k&en 42", fx.standin.portal] }],
  });

  await page.evaluate(() => window.__fakeBridge.release({ success: true, message: "Protocol vorn:// called." }));
  await page.waitForFunction(() => document.getElementById("vorn-flash-launcher-button").textContent.includes("Started!"));
  await page.locator("#vorn-flash-launcher").screenshot({ path: screenshotPath("panel-started") });
  const started = await panelState(page);
  assert.deepEqual({ ...started, bridgeCalls: started.bridgeCalls.length }, {
    icon: "\u2713", label: "\u2713 Started!", disabled: true, status: "Flash client started!", error: false, bridgeCalls: 1,
  });
  // Done reads as success: neither dimmed nor a wait cursor like a button that is still working.
  assert.deepEqual(await styleDifferences(page, "#vorn-flash-launcher-button", "filter: none; cursor: default"), {});
  const [red, green] = await page.$eval("#vorn-flash-launcher-button", (button) =>
    getComputedStyle(button).backgroundImage.match(/\d+/g).slice(0, 2).map(Number));
  assert.ok(green > red, "a green button");
  const plays = (await fx.standin.log()).filter((entry) => entry.path === "/play/start");
  assert.equal(plays.length, 1);
});

test("an error on the status line, with markup in it, shows as plain text", async () => {
  const hostile = `<b>Opener</b> failed <img src="/__beacon/status-markup" onerror="fetch('/__beacon/status-markup')">`;
  const page = await fx.open("/", { bridge: { answer: { success: false, error: hostile } } });
  await logIn(page);
  await fx.inject(page, null);
  const state = await playAndSettle(page);
  await page.locator("#vorn-flash-launcher").screenshot({ path: screenshotPath("panel-error") });
  assert.equal(state.status, hostile);
  assert.equal(state.error, true);
  assert.equal(await page.locator("#vorn-flash-launcher-status *").count(), 0);
  const beacons = (await fx.standin.log()).filter((entry) => entry.path.startsWith("/__beacon/status-markup"));
  assert.deepEqual(beacons, []);
});

test("the console lines and what is built, with a notice, without one, and with an empty one", async (t) => {
  const start = "[VORN] Flash Launcher JS start";
  const cases = [
    { name: "notice", news: NOTICE, lines: [start, "[VORN] Data found: showing alert...", "[VORN] Found update data: Game Update"], overlays: 1 },
    { name: "no notice", news: null, lines: [start, "[VORN] No update data. Starting launcher only."], overlays: 0 },
    { name: "empty content", news: { title: "Game Update", content: "" }, lines: [start, "[VORN] Data found: showing alert..."], overlays: 0 },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const page = await fx.open();
      await fx.inject(page, row.news);
      assert.deepEqual(page.consoleLines.filter((line) => line.startsWith("[VORN]")), row.lines);
      assert.deepEqual(await ourElements(page), { styles: 1, styleInHead: true, panels: 1, overlays: row.overlays });
    });
  }
});

test("running twice in one document leaves one style element, one panel and one overlay", async () => {
  const page = await fx.open();
  await fx.inject(page, NOTICE);
  await page.click("#vorn-flash-launcher-button"); // no bridge answer needed: the next run replaces the panel
  await fx.inject(page, NOTICE);
  assert.deepEqual(await ourElements(page), { styles: 1, styleInHead: true, panels: 1, overlays: 1 });
  assert.equal((await panelState(page)).label, "\u{1F680} Play Flash Game");
  await page.keyboard.press("Escape");
  await fx.inject(page, NOTICE);
  // Closed by the player in this document: it stays closed.
  assert.deepEqual(await ourElements(page), { styles: 1, styleInHead: true, panels: 1, overlays: 0 });
});

test("a document without a body yet gets the panel once a body exists, tried every 500 ms", async () => {
  const page = await fx.open("/", { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => document.body.remove());
  await fx.inject(page, NOTICE);
  await fx.inject(page, NOTICE);
  await page.clock.runFor(1000);
  assert.equal(await page.locator("#vorn-flash-launcher").count(), 0);

  await page.evaluate(() => document.documentElement.appendChild(document.createElement("body")));
  await page.clock.runFor(499);
  assert.equal(await page.locator("#vorn-flash-launcher").count(), 0);
  await page.clock.runFor(1);
  assert.deepEqual(await ourElements(page), { styles: 1, styleInHead: true, panels: 1, overlays: 1 });
});

test("the script is strict inside the host's wrapper, with and without a notice", async (t) => {
  const probe = 'document.documentElement.dataset.vornStrict = String((function () { return this === undefined; })());';
  for (const news of [NOTICE, null]) {
    await t.test(news ? "with notice" : "without notice", async () => {
      const page = await fx.open();
      const bundle = fx.bundle.replace('"use strict";', '"use strict";' + probe);
      assert.notEqual(bundle, fx.bundle);
      await page.evaluate((text) => (0, eval)(text), wrapForHost(bundle, news, fx.settings));
      assert.equal(await page.evaluate(() => document.documentElement.dataset.vornStrict), "true");
      assert.equal(await page.locator("#vorn-flash-launcher").count(), 1);
    });
  }
});

test("the script leaves no globals of its own in the page", async () => {
  const page = await fx.open();
  await logIn(page);
  const before = await page.evaluate(() => Object.getOwnPropertyNames(window));
  await fx.inject(page, NOTICE);
  await page.keyboard.press("Escape");
  await playAndSettle(page);
  const after = await page.evaluate(() => Object.getOwnPropertyNames(window));
  assert.deepEqual(after.filter((name) => !before.includes(name)), ["__vornNewsData__"]);
});

test("in a script world of its own, as the host runs it, the panel, notice and launch work", async () => {
  const page = await fx.open("/", { bridge: null });
  await logIn(page);
  const world = await fx.inject(page, NOTICE, { world: "isolated", bridge: {} });
  await page.locator(".vornWindow.visible").waitFor();
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#vorn-alert-overlay").count(), 0);
  await page.click("#vorn-flash-launcher-button");
  await page.locator("#vorn-flash-launcher-status", { hasText: "Flash client started!" }).waitFor();
  const calls = await world("window.__fakeBridge.calls.map(({ op, args }) => ({ op, args }))");
  assert.deepEqual(calls, [{ op: "launch_client", args: ["t0k&en 42", fx.standin.portal] }]);
  assert.equal(await page.evaluate(() => typeof window.vornHost), "undefined");
});

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}
