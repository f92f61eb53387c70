// The page's own style sheets cannot restyle the launcher: the panel and the overlay compute the same
// styles and look the same, pixel for pixel, on a plain page and on one whose rules go for them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, screenshotPath } from "./harness.mjs";

const fx = usePageFixture();
const NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 30 }, (_, i) => `Line ${i + 1} of the news: servers restart at noon.`).join("<br>"),
};

// What a portal page, or the engine's error page, might say about elements it thinks are its own.
const HOSTILE_STYLE = `<style>
  html { font-size: 31px !important; line-height: 3 !important; letter-spacing: 3px !important; }
  body { zoom: 1.4; filter: invert(1) sepia(1); transform: translate(-120px, -40px) rotate(4deg) scale(0.8);
    font: italic 25px/4 monospace; word-spacing: 9px; text-transform: uppercase; visibility: visible; cursor: crosshair; }
  *, *::before, *::after { box-sizing: border-box !important; line-height: 2.5 !important; font-size: 19px !important;
    color: lime !important; text-shadow: 0 0 4px red !important; transition: none !important; }
  div, button, span { all: unset !important; }
  div { display: inline !important; margin: 7px !important; padding: 5px !important; border: 3px dotted blue !important; }
  button { display: inline-block !important; width: 40px !important; height: 20px !important; padding: 9px !important;
    background: royalblue !important; border: 4px solid navy !important; border-radius: 50% !important; zoom: 1.3 !important; }
  button:hover, button:focus, button:active { filter: invert(1) !important; transform: scale(2) !important; outline: 6px solid red !important; }
  button:disabled { opacity: 0.2 !important; }
  span { display: none !important; }
  br { display: none !important; }
  *::before { content: "\\2605" !important; } *::after { content: "!" !important; }
  [hidden] { display: block !important; }
  [role], [aria-live], [tabindex] { outline: 4px solid orange !important; }
  ::-webkit-scrollbar { width: 5px !important; height: 5px !important; background: red !important; }
  ::-webkit-scrollbar-thumb { background: green !important; border: 2px solid yellow !important; border-radius: 9px !important; }
  ::-webkit-scrollbar-button { display: none !important; }
</style>`;

// No text of its own: it would show through the dimmed backdrop wherever the hostile rules put it.
const page = (style) => `<!doctype html><html><head><meta charset="utf-8"><title>Portal</title>${style}</head><body></body></html>`;

// Every computed property of every element that the launcher put in the page, and of their
// ::before and ::after, with the ids and classes that name them.
function launcherStyles(page) {
  return page.evaluate(() => {
    document.getAnimations().forEach((animation) => animation.finish());
    const roots = [document.getElementById("vorn-flash-launcher"), document.getElementById("vorn-alert-overlay")];
    const styles = {};
    for (const root of roots) {
      for (const node of [root, ...root.querySelectorAll("*")]) {
        const name = `${node.tagName.toLowerCase()}#${node.id}.${node.className}@${[...node.parentNode.children].indexOf(node)}`;
        for (const pseudo of ["", "::before", "::after"]) {
          const computed = getComputedStyle(node, pseudo || null);
          const values = {};
          for (const property of Array.from(computed)) values[property] = computed.getPropertyValue(property);
          styles[name + pseudo] = values;
        }
      }
    }
    return styles;
  });
}

function differences(plain, hostile) {
  const found = [];
  for (const [name, values] of Object.entries(plain)) {
    for (const [property, value] of Object.entries(values)) {
      if (hostile[name]?.[property] !== value) found.push(`${name} ${property}: ${value} -> ${hostile[name]?.[property]}`);
    }
  }
  return found;
}

// The pictures have been served (six for a notice that scrolls).
async function picturesShown(page, count) {
  for (let tries = 0; ; tries++) {
    const served = (await fx.standin.log()).filter((entry) => entry.port === "update").length;
    if (served >= count) break;
    if (tries === 200) throw new Error(`only ${served} of ${count} pictures were served`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // Every transition (the overlay's fade-in, the button's hover) has ended, however slow the
  // machine, and the page has painted since.
  await page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((animation) => animation.finished));
    await new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 100));
  });
}

// The panel with an error on its status line, above the notice with its scroll bar.
async function render(name, style, picturesBefore) {
  await fx.standin.config({ notice_page: page(style) });
  const tab = await fx.open("/notice.html", { bridge: {} });
  await fx.inject(tab, NOTICE);
  await tab.locator(".vornWindow.visible").waitFor();
  await tab.click("#vorn-flash-launcher-button");
  await tab.locator("#vorn-flash-launcher-status.error").waitFor();
  await tab.mouse.move(5, 5);
  await picturesShown(tab, picturesBefore + 6);
  const shots = {};
  for (const [part, selector] of [["panel", "#vorn-flash-launcher"], ["overlay", ".vornWindow"]]) {
    shots[part] = await tab.locator(selector).screenshot({ path: screenshotPath(`isolation-${name}-${part}`) });
  }
  return { tab, styles: await launcherStyles(tab), shots };
}

test("a hostile style sheet changes no computed style and no pixel of the panel and the overlay", async () => {
  const plain = await render("plain-page", "", 0);
  const hostile = await render("hostile-page", HOSTILE_STYLE, 6);
  assert.ok(await hostile.tab.evaluate(() => getComputedStyle(document.body).filter !== "none"), "the hostile sheet applies");

  assert.ok(Object.keys(plain.styles).length >= 30, Object.keys(plain.styles).join());
  assert.deepEqual(Object.keys(hostile.styles), Object.keys(plain.styles));
  assert.deepEqual(differences(plain.styles, hostile.styles), []);
  for (const part of ["panel", "overlay"]) {
    assert.ok(plain.shots[part].equals(hostile.shots[part]), `the ${part} looks different; see isolation-*-${part}.png`);
  }
  await hostile.tab.screenshot({ path: screenshotPath("isolation-hostile-page-whole") });
});

test("the launcher's elements keep their ids and classes in the document, with no shadow root", async () => {
  await fx.standin.config({ notice_page: page(HOSTILE_STYLE) });
  const tab = await fx.open("/notice.html");
  await fx.inject(tab, NOTICE);
  const found = await tab.evaluate(() =>
    ["#vorn-style-all", "#vorn-flash-launcher", "#vorn-flash-launcher-header", "#vorn-flash-launcher-button", "#vorn-flash-launcher-icon",
      "#vorn-flash-launcher-status", "#vorn-alert-overlay.vornOverlay", ".vornWindow", ".vornTitle", ".vornText", ".vornOK", ".vornClose"]
      .filter((selector) => document.querySelectorAll(selector).length === 1 && document.querySelector(selector).getRootNode() === document).length);
  assert.equal(found, 12);
});
