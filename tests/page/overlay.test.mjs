// The notice overlay: what it is made of, how it looks with the update site's pictures, every way
// of closing it, a long notice, and the launcher panel staying usable above it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, styleDifferences, logIn, panelState, screenshotPath } from "./harness.mjs";

const fx = usePageFixture();
const NOTICE = { title: "Game Update", content: "The servers restart at noon.<br>New quests wait in the <b>northern marches</b>." };
const LONG_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of the patch notes: the <i>winter festival</i> is here.`).join("<br>"),
};

async function openWithNotice(news = NOTICE, options = {}) {
  const page = await fx.open("/", options);
  await fx.inject(page, news);
  await page.locator(".vornWindow.visible").waitFor();
  return page;
}

// Key listeners on the document, whichever script world added them.
async function documentKeyListeners(page) {
  const cdp = await page.context().newCDPSession(page);
  const { result } = await cdp.send("Runtime.evaluate", { expression: "document" });
  const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId });
  await cdp.detach();
  return listeners.filter((listener) => listener.type.startsWith("key")).length;
}

// The pictures asked of the update site since the case began (the stand-in is reset before each).
async function picturesRequested() {
  const paths = (await fx.standin.log()).filter((entry) => entry.port === "update").map((entry) => entry.path);
  return [...new Set(paths)].sort();
}

// Before a screenshot: the pictures have been served, and the page has painted since.
async function picturesLoaded(page, count) {
  for (let tries = 0; (await picturesRequested()).length < count; tries++) {
    if (tries === 200) throw new Error(`only ${await picturesRequested()} of ${count} pictures were requested`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 100)));
}

test("the overlay follows the panel after the body, with title, text and the two buttons in order", async (t) => {
  const cases = [
    ["with a title", NOTICE, "Game Update"],
    ["without a title", { content: "Hello" }, "Update Alert"],
    ["with an empty title", { title: "", content: "Hello" }, "Update Alert"],
  ];
  for (const [name, news, title] of cases) {
    await t.test(name, async () => {
      const page = await openWithNotice(news);
      const shape = await page.evaluate(() => {
        const overlay = document.getElementById("vorn-alert-overlay");
        const noticeWindow = overlay.firstElementChild;
        return {
          afterBody: [...document.documentElement.children].slice(-3).map((child) => child.id || child.tagName.toLowerCase()),
          overlayClass: overlay.className,
          overlayChildren: overlay.children.length,
          windowClass: noticeWindow.className,
          parts: [...noticeWindow.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}:${child.textContent}`),
        };
      });
      assert.deepEqual(shape, {
        afterBody: ["body", "vorn-flash-launcher", "vorn-alert-overlay"],
        overlayClass: "vornOverlay",
        overlayChildren: 1,
        windowClass: "vornWindow visible",
        parts: [`div.vornTitle:${title}`, `div.vornText:${news.content.replace(/<[^>]+>/g, "")}`, "button.vornOK:", "button.vornClose:"],
      });
    });
  }
});

test("the window is shown 50 ms after the overlay is added", async () => {
  const page = await fx.open("/", { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await fx.inject(page, NOTICE);
  const shown = () => page.evaluate(() => document.querySelector(".vornWindow").classList.contains("visible"));
  await page.clock.runFor(49);
  assert.equal(await shown(), false);
  await page.clock.runFor(1);
  assert.equal(await shown(), true);
});

test("the overlay is styled as a framed window over a dimmed page, with the update site's pictures", async () => {
  const page = await openWithNotice(LONG_NOTICE);
  const site = fx.standin.update;
  const rows = [
    [".vornOverlay", `position: fixed; top: 0; right: 0; bottom: 0; left: 0; background: rgba(0, 0, 0, 0.55);
      display: flex; align-items: center; justify-content: center; z-index: 999999`],
    // flex: none keeps the size in a viewport narrower than the window, as it is beside the probe.
    [".vornWindow", `flex: none; width: 900px; height: 520px; background: url("${site}/komunikat/alert.png") center / 100% 100% no-repeat;
      position: relative; font-family: Georgia, serif; color: #f3e3b0; display: block; opacity: 1; transition: opacity 0.3s ease`],
    [".vornTitle", "position: absolute; top: 60px; width: 100%; text-align: center; font-size: 36px; color: #ffd87a; text-shadow: 2px 2px 3px #000"],
    [".vornText", `position: absolute; top: 120px; left: 50px; right: 50px; bottom: 100px; overflow-y: auto; font-size: 20px;
      line-height: 1.5; text-align: center; text-shadow: 1px 1px 2px #000; padding: 10px`],
    [".vornOK", `position: absolute; bottom: 45px; right: 80px; width: 68px; height: 68px; border: none; cursor: pointer;
      background: url("${site}/komunikat/ok.png") center / contain no-repeat`],
    [".vornClose", `position: absolute; top: 40px; right: 60px; width: 22px; height: 26px; border: none; cursor: pointer;
      background: url("${site}/komunikat/x.png") center / contain no-repeat`],
  ];
  for (const [selector, declarations] of rows) {
    assert.deepEqual(await styleDifferences(page, selector, declarations), {}, selector);
  }
  await page.hover(".vornOK");
  assert.deepEqual(await styleDifferences(page, ".vornOK", "filter: brightness(1.4)"), {});
  await page.hover(".vornClose");
  assert.deepEqual(await styleDifferences(page, ".vornClose", "filter: brightness(1.4)"), {});

  await page.mouse.move(5, 5);
  await picturesLoaded(page, 6);
  assert.deepEqual(await picturesRequested(), ["alert", "dol", "gora", "ok", "suwak", "x"].map((name) => `/komunikat/${name}.png`));
  await page.screenshot({ path: screenshotPath("overlay-long-notice") });
});

test("OK, the close button, Escape, Enter and a click on the backdrop each close it for good", async (t) => {
  const ways = {
    "OK button": (page) => page.click(".vornOK"),
    "close button": (page) => page.click(".vornClose"),
    Escape: (page) => page.keyboard.press("Escape"),
    Enter: (page) => page.keyboard.press("Enter"),
    backdrop: (page) => page.mouse.click(20, 20),
  };
  for (const [name, close] of Object.entries(ways)) {
    await t.test(name, async () => {
      const page = await openWithNotice();
      assert.equal(await documentKeyListeners(page), 1);
      await close(page);
      assert.equal(await page.locator("#vorn-alert-overlay").count(), 0);
      assert.equal(await documentKeyListeners(page), 0);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Enter");
      assert.equal(await page.locator("#vorn-flash-launcher").count(), 1);
    });
  }
});

test("clicks inside the window, on the text or the title, leave it open", async () => {
  const page = await openWithNotice();
  await page.click(".vornText");
  await page.click(".vornTitle");
  const box = await page.locator(".vornWindow").boundingBox();
  await page.mouse.click(box.x + 15, box.y + box.height - 15);
  assert.equal(await page.locator("#vorn-alert-overlay").count(), 1);
  await page.screenshot({ path: screenshotPath("overlay-notice") });
});

test("a long notice scrolls inside the text area while the window keeps its size", async () => {
  const page = await openWithNotice(LONG_NOTICE);
  const box = await page.locator(".vornWindow").boundingBox();
  assert.deepEqual([box.width, box.height], [900, 520]);

  const text = page.locator(".vornText");
  const sizes = await text.evaluate((area) => ({ scroll: area.scrollHeight, client: area.clientHeight, hasBar: area.offsetWidth > area.clientWidth }));
  assert.ok(sizes.scroll > sizes.client, JSON.stringify(sizes));
  assert.ok(sizes.hasBar);
  await text.hover();
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => document.querySelector(".vornText").scrollTop > 0);
  assert.deepEqual(await page.locator(".vornWindow").boundingBox(), box);
  await picturesLoaded(page, 6);
  await page.screenshot({ path: screenshotPath("overlay-long-notice-scrolled") });
});

test("with the overlay open, the panel stays on top and its button works", async () => {
  const page = await fx.open();
  await logIn(page);
  await fx.inject(page, NOTICE);
  await page.locator(".vornWindow.visible").waitFor();
  const box = await page.locator("#vorn-flash-launcher-button").boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  const onTop = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest("#vorn-flash-launcher") !== null, [x, y]);
  assert.equal(onTop, true);
  await page.mouse.click(x, y);
  await page.locator("#vorn-flash-launcher-status", { hasText: "Flash client started!" }).waitFor();
  assert.deepEqual((await panelState(page)).bridgeCalls[0].op, "launch_client");
  assert.equal(await page.locator("#vorn-alert-overlay").count(), 1);
  await picturesLoaded(page, 3);
  await page.screenshot({ path: screenshotPath("overlay-with-panel-started") });
});

test("links in the notice are in the overlay's gold, whatever the browser's default blue", async () => {
  const page = await openWithNotice({ title: "Game Update", content: 'See the <a href="/forum">forum</a>.' });
  assert.deepEqual(await styleDifferences(page, ".vornText a", "color: #ffd87a; text-decoration-line: underline"), {});
});
