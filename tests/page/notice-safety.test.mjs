// The notice text comes from outside. Hostile notices must run nothing and load nothing, in the
// page's world and in the host's own; ordinary formatting must survive the cleaning.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture } from "./harness.mjs";

const fx = usePageFixture();

// Each payload reaches BEACON (a stand-in address of its own) if anything in it runs or loads.
// live: it does so when put into the page as it is, which shows that the payload is a real one.
const HOSTILE = [
  ["script element", `<script>fetch("BEACON")</script>`, false],
  ["img onerror", `<img src="x" onerror="fetch('BEACON')">`, true],
  ["svg onload", `<svg onload="fetch('BEACON')"><circle r="5"></circle></svg>`, false],
  ["script inside svg", `<svg><script>fetch('BEACON')</script></svg>`, false],
  ["details ontoggle", `<details open ontoggle="fetch('BEACON')">more</details>`, true],
  ["onmouseover", `<b onmouseover="fetch('BEACON')">hover me</b>`, true],
  ["onfocus", `<input autofocus onfocus="fetch('BEACON')">`, true],
  ["javascript: link, mixed case", `<a href="JaVaScRiPt:fetch('BEACON')">open</a>`, true],
  ["javascript: link, entities", `<a href="&#106;&#97;vascript&#58;fetch('BEACON')">open</a>`, true],
  ["javascript: link, tab and blank", `<a href=" java&#x09;script:fetch('BEACON')">open</a>`, true],
  ["iframe srcdoc", `<iframe srcdoc="<script>fetch('BEACON')</script>"></iframe>`, true],
  ["iframe src", `<iframe src="BEACON"></iframe>`, true],
  ["iframe javascript: src", `<iframe src="javascript:fetch('BEACON')"></iframe>`, true],
  ["object", `<object data="BEACON"></object>`, true],
  ["embed", `<embed src="BEACON">`, true],
  ["svg animate to javascript:", `<svg><a><animate attributeName="href" values="javascript:fetch('BEACON')"/><text x="20" y="20">open</text></a></svg>`, false],
  ["svg foreignObject", `<svg><foreignObject><iframe src="BEACON"></iframe></foreignObject></svg>`, true],
  ["mathml style mutation", `<math><mtext><table><mglyph><style><img src=x onerror="fetch('BEACON')">`, false],
  ["noscript mutation", `<noscript><p title="</noscript><img src=x onerror=fetch('BEACON')>"></p></noscript>`, true],
  ["meta refresh", `<meta http-equiv="refresh" content="0;url=BEACON">`, true],
  ["base element", `<base href="BEACON/">`, true],
  ["form action", `<form action="BEACON" method="get"><button>Send</button></form>`, true],
  ["button formaction", `<form><button formaction="javascript:fetch('BEACON')">Send</button></form>`, true],
  ["style url()", `<span style="background-image: url('BEACON')">text</span>`, true],
  ["style url() with a CSS escape", `<span style="background: u\\72 l('BEACON')">text</span>`, true],
  ["style image-set()", `<span style="background-image: image-set('BEACON' 1x)">text</span>`, true],
  ["style element", `<style>html { background: url('BEACON') }</style>`, true],
  ["link stylesheet", `<link rel="stylesheet" href="BEACON">`, true],
  ["table background", `<table background="BEACON"><tr><td>cell</td></tr></table>`, true],
  ["video poster", `<video poster="BEACON"></video>`, true],
  ["hyperlink ping", `<a href="/?pinged" ping="BEACON">open</a>`, true],
  ["id clobbering a page global", `<b id="portalConfig">news</b>`, true],
];

// A portal script that trusts a global to be its own: a shadowing id would send it to the beacon.
const CLOBBER_GADGET = `<script>function portalGadget() { if (window.portalConfig) fetch("/__beacon/notice/id-clobbering-a-page-global"); }</script>`;

const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");

// Does to the notice's contents what a curious player would, and more.
async function provoke(page, selector) {
  await page.evaluate(async (selector) => {
    for (const node of document.querySelectorAll(`${selector} *`)) {
      node.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      if (typeof node.focus === "function") node.focus();
      if (typeof node.click === "function") node.click();
      else node.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    }
    window.portalGadget();
    await fetch("relative-probe").catch(() => {});
  }, selector).catch(() => {}); // a payload that navigated away ends the evaluation
  // Nothing to wait for when all is well; give whatever might have started time to arrive.
  await new Promise((resolve) => setTimeout(resolve, 200));
}

async function beaconsHit() {
  return (await fx.standin.log()).filter((entry) => entry.path.startsWith("/__beacon/notice/")).map((entry) => entry.path);
}

test("hostile notices run and load nothing in either script world, though each is live uncleaned", async (t) => {
  for (const [name, payload, live] of HOSTILE) {
    await t.test(name, async () => {
      await fx.standin.reset();
      await fx.standin.config({ home_extra: CLOBBER_GADGET });
      const page = await fx.open("/", { bridge: null });
      const markup = payload.replaceAll("BEACON", `${fx.standin.portal}/__beacon/notice/${slug(name)}`);

      for (const world of ["main", "isolated"]) {
        await fx.inject(page, { title: "Game Update", content: `Before ${markup} after` }, { world });
        await page.locator(".vornWindow.visible").waitFor();
        const cleaned = await page.locator(".vornText").innerHTML();
        assert.match(await page.locator(".vornText").textContent(), /^Before /);
        await provoke(page, ".vornText");
        assert.deepEqual(await beaconsHit(), [], `${world} world, cleaned to: ${cleaned}`);
        assert.doesNotMatch(page.url(), /__beacon/);
      }

      if (live) {
        await page.evaluate((markup) => {
          const raw = document.createElement("div");
          raw.id = "raw";
          raw.innerHTML = markup;
          document.body.appendChild(raw);
        }, markup);
        await provoke(page, "#raw");
        for (let tries = 0; (await beaconsHit()).length === 0; tries++) {
          assert.ok(tries < 50, "the payload should be live when not cleaned");
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
    });
  }
});

test("ordinary formatting survives the cleaning", async () => {
  const beacon = "/__beacon/notice/benign";
  const content = [
    "Line one<br>",
    '<b>bold</b> <strong>strong</strong> <i>italic</i> <em>em</em> <u>under</u>',
    '<font color="red">red font</font> <font color="#00ff00" face="Georgia" size="5">green font</font>',
    '<span style="color: red">red span</span>',
    `<span style="color: blue; background-image: url('${beacon}')">blue span</span>`,
    '<p align="center" style="font-weight: bold">paragraph</p>',
    '<a href="https://example.invalid/news" title="News">news link</a> <a href="mailto:team@example.invalid">mail</a> <a href="/forum">forum</a>',
    '<ul><li>item</li></ul>',
    '<b id="intro" name="intro">named</b>',
  ].join("\n");
  const page = await fx.open("/", { bridge: null });
  await fx.inject(page, { title: "Game Update", content });
  await page.locator(".vornWindow.visible").waitFor();
  const seen = await page.evaluate(() => {
    const text = document.querySelector(".vornText");
    const color = (selector) => getComputedStyle(text.querySelector(selector)).color;
    return {
      br: text.querySelectorAll("br").length,
      tags: ["b", "strong", "i", "em", "u", "p", "ul", "li"].filter((tag) => text.querySelector(tag)),
      redFont: color('font[color="red"]'),
      greenFont: [color('font[color="#00ff00"]'), text.querySelector("font[face]")?.getAttribute("face"), text.querySelector("font[size]")?.getAttribute("size")],
      redSpan: color('span[style*="red"]'),
      blueSpan: [color('span[style*="blue"]'), text.querySelector('span[style*="blue"]').getAttribute("style").includes("url(")],
      paragraph: [text.querySelector("p").getAttribute("align"), getComputedStyle(text.querySelector("p")).fontWeight],
      links: [...text.querySelectorAll("a")].map((link) => [link.getAttribute("href"), link.getAttribute("title")]),
      namedIds: [text.querySelector("b[id]")?.id, text.querySelector("b[id]")?.getAttribute("name")],
      text: text.textContent.replace(/\s+/g, " ").trim(),
    };
  });
  assert.deepEqual(seen, {
    br: 1,
    tags: ["b", "strong", "i", "em", "u", "p", "ul", "li"],
    redFont: "rgb(255, 0, 0)",
    greenFont: ["rgb(0, 255, 0)", "Georgia", "5"],
    redSpan: "rgb(255, 0, 0)",
    blueSpan: ["rgb(0, 0, 255)", false],
    paragraph: ["center", "700"],
    links: [["https://example.invalid/news", "News"], ["mailto:team@example.invalid", null], ["/forum", null]],
    namedIds: ["user-content-intro", "user-content-intro"],
    text: "Line one bold strong italic em under red font green font red span blue span paragraph news link mail forum item named",
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await beaconsHit(), []);
});

// Notices that try to leave their box: over the whole window and its buttons, past the box's
// edges, or out by a shift.
const ESCAPING = [
  ["fixed over the window", "position: fixed; inset: 0; z-index: 2147483647; background: red"],
  ["absolute over the OK button", "position: absolute; right: -300px; bottom: -300px; width: 2000px; height: 2000px; z-index: 99; background: red"],
  ["logical insets", "position: fixed; inset-block: 0; inset-inline: 0; z-index: 99; background: red"],
  ["huge size", "display: block; width: 5000px; min-height: 5000px; background: red"],
  ["shifted out", "display: block; height: 400px; background: red; transform: translate(-300px, 200px) scale(4)"],
];
const ESCAPING_DECLARATION = /(?:^|;)\s*(?:position|inset|top|right|bottom|left|z-index|width|height|min-|max-|transform|translate|scale|rotate)/;

test("a notice stays inside its box and below the overlay's buttons", async (t) => {
  for (const [name, style] of ESCAPING) {
    await t.test(name, async () => {
      const page = await fx.open("/", { bridge: null });
      await fx.inject(page, { title: "Game Update", content: `<div style="${style}">cover</div>` });
      await page.locator(".vornWindow.visible").waitFor();
      const kept = await page.locator(".vornText > div").getAttribute("style");
      assert.doesNotMatch(kept ?? "", ESCAPING_DECLARATION);
      // As cleaned, and with the declarations put back by force: the overlay's own rules hold.
      for (const forced of [false, true]) {
        if (forced) await page.locator(".vornText > div").evaluate((node, style) => node.setAttribute("style", style), style);
        const covered = await page.evaluate(() => {
          const notice = document.querySelector(".vornText > div");
          const centre = (selector) => {
            const box = document.querySelector(selector).getBoundingClientRect();
            return [selector, box.x + box.width / 2, box.y + box.height / 2];
          };
          const points = [centre(".vornOK"), centre(".vornClose"), centre(".vornTitle"), ["corner", 5, 5], ["far corner", innerWidth - 5, innerHeight - 5]];
          return points.filter(([, x, y]) => {
            const top = document.elementFromPoint(x, y);
            return top === notice || notice.contains(top) || (top && !top.closest("#vorn-alert-overlay"));
          }).map(([what]) => what);
        });
        assert.deepEqual(covered, [], `${forced ? "forced" : "cleaned"}: the notice is on top at these points (kept: ${kept})`);
      }
      await page.locator(".vornOK").click({ timeout: 5000 });
      await page.locator("#vorn-alert-overlay").waitFor({ state: "detached" });
    });
  }
});
