// Small page areas, as on laptops at 150 % and 200 % scale: the panel and the notice stay whole,
// nothing covers the Play, OK and close buttons, and a long notice scrolls inside its window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, screenshotPath } from "./harness.mjs";

const fx = usePageFixture();
const LONG_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of the patch notes.`).join("<br>"),
};

// Page areas: the window's own size, 1366x768 and 1920x1080 at 100, 150 and 200 % with a title
// bar and a task bar, and the smallest the launcher promises.
const AREAS = [
  [1280, 800],
  [1366, 700],
  [1280, 680],
  [911, 480],
  [960, 500],
  [800, 500],
  [683, 350],
];

for (const [width, height] of AREAS) {
  test(`${width}x${height}: panel and notice whole, their buttons within reach`, async () => {
    const page = await fx.open("/");
    await page.setViewportSize({ width, height });
    await fx.inject(page, LONG_NOTICE);
    await page.locator(".vornWindow.visible").waitFor();
    const seen = await page.evaluate(() => {
      const box = (element) => {
        const r = element.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      // The element itself gets a click in its middle: nothing lies over it.
      const reachable = (element) => {
        const r = element.getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return hit === element || element.contains(hit);
      };
      const panel = document.getElementById("vorn-flash-launcher");
      const text = document.querySelector(".vornText");
      const parts = {
        panel,
        play: document.getElementById("vorn-flash-launcher-button"),
        window: document.querySelector(".vornWindow"),
        ok: document.querySelector(".vornOK"),
        close: document.querySelector(".vornClose"),
      };
      return {
        inside: Object.fromEntries(Object.entries(parts).map(([name, element]) => [name, inside(box(element))])),
        reachable: ["play", "ok", "close"].filter((name) => reachable(parts[name])),
        textHeight: text.clientHeight,
        scrolls: text.scrollHeight > text.clientHeight,
      };
    });
    assert.deepEqual(seen.inside, { panel: true, play: true, window: true, ok: true, close: true });
    assert.deepEqual(seen.reachable, ["play", "ok", "close"]);
    assert.ok(seen.textHeight >= 100, `text area of ${seen.textHeight} px`);
    assert.ok(seen.scrolls);
    await page.screenshot({ path: screenshotPath(`small-${width}x${height}`) });
  });
}
