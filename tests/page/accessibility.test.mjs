// What a screen reader and a keyboard user meet: the status line as a live region, named buttons with
// a visible keyboard focus, and the notice as a modal dialog that takes the focus and gives it back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture } from "./harness.mjs";

const fx = usePageFixture();
const NOTICE = { title: "Game Update", content: "Servers restart at noon." };

const focused = (page) =>
  page.evaluate(() => {
    const node = document.activeElement;
    const style = getComputedStyle(node);
    return { id: node.id || node.className, outline: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
  });

test("the panel in the accessibility tree: a named Play button and a polite status line", async () => {
  const page = await fx.open("/", { bridge: {} });
  await fx.inject(page, null);
  const panel = page.locator("#vorn-flash-launcher");
  assert.equal(await panel.getByRole("button", { name: "Play Flash Game", exact: true }).count(), 1);
  await page.click("#vorn-flash-launcher-button");
  await page.locator("#vorn-flash-launcher-status.error").waitFor();
  assert.equal(await panel.ariaSnapshot(), [
    '- text: VORNHALD',
    '- button "Play Flash Game"',
    '- status: No token found. Please log in.',
  ].join("\n"));
  assert.equal(await page.getByRole("status").getAttribute("aria-live"), "polite");
});

test("the notice in the accessibility tree: a modal dialog named by its title, with named buttons", async () => {
  const page = await fx.open("/", { bridge: {} });
  await fx.inject(page, NOTICE);
  await page.locator(".vornWindow.visible").waitFor();
  const dialog = page.getByRole("dialog", { name: "Game Update", exact: true });
  assert.equal(await dialog.count(), 1);
  assert.equal(await dialog.getAttribute("aria-modal"), "true");
  assert.equal(await dialog.ariaSnapshot(), [
    '- dialog "Game Update":',
    '  - text: Game Update Servers restart at noon.',
    '  - button "OK"',
    '  - button "Close"',
  ].join("\n"));
});

test("focus moves into the notice when it opens and back when it closes; keyboard focus is visible", async (t) => {
  for (const close of ["Escape", "OK by keyboard", "Close by mouse"]) {
    await t.test(close, async () => {
      const page = await fx.open("/", { bridge: {} });
      await page.focus("#login");
      await fx.inject(page, NOTICE);
      await page.locator(".vornWindow.visible").waitFor();
      assert.deepEqual(await focused(page), { id: "vorn-alert-overlay", outline: false });
      if (close === "Escape") {
        await page.keyboard.press("Escape");
      } else if (close === "OK by keyboard") {
        await page.keyboard.press("Tab");
        assert.deepEqual(await focused(page), { id: "vornOK", outline: true });
        await page.keyboard.press("Tab");
        assert.deepEqual(await focused(page), { id: "vornClose", outline: true });
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Space");
      } else {
        await page.click(".vornClose");
      }
      assert.equal(await page.locator("#vorn-alert-overlay").count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), "login");
    });
  }
});

test("the Play button is reached with Tab and shows its keyboard focus", async () => {
  const page = await fx.open("/", { bridge: {} });
  await fx.inject(page, null);
  await page.focus("#login");
  for (let tries = 0; (await focused(page)).id !== "vorn-flash-launcher-button"; tries++) {
    assert.ok(tries < 20, "Tab never reached the Play button");
    await page.keyboard.press("Tab");
  }
  assert.deepEqual(await focused(page), { id: "vorn-flash-launcher-button", outline: true });
});
