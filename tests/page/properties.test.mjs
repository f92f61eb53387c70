// Random input, from a seed, against slow reference versions written apart from the script: the
// play-now address found in the portal's inline scripts, the token taken from the play-now answer,
// and a notice cleaned so that nothing in it runs, loads or takes a page global's name.
// VORN_PROPERTY_SEED picks another seed; a failure names the seed and the case.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, panelState, playAndSettle } from "./harness.mjs";

const fx = usePageFixture();
const SEED = Number(process.env.VORN_PROPERTY_SEED ?? 20261221);
const NO_ADDRESS = "No game start address found.";
const NO_TOKEN = "No token found. Please log in.";

// mulberry32: small, fast, and the same sequence on every machine.
function randomFrom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (items) => items[Math.floor(next() * items.length)];
  const text = (pieces, most) => Array.from({ length: 1 + Math.floor(next() * most) }, () => pick(pieces)).join("");
  return { next, pick, text };
}

// What JavaScript's \s and . see.
const LINE_TERMINATORS = new Set(["\n", "\r", "\u2028", "\u2029"]);
const isBlank = (c) => /^[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]$/u.test(c);
const blanksFrom = (text, at) => {
  while (at < text.length && isBlank(text[at])) at++;
  return at;
};

// `name`, blanks, "=", blanks, a double quote, then one or more characters up to the next double
// quote: the leftmost such text, or null.
function addressByHand(text, name) {
  for (let start = text.indexOf(name); start !== -1; start = text.indexOf(name, start + 1)) {
    let at = blanksFrom(text, start + name.length);
    if (text[at] !== "=") continue;
    at = blanksFrom(text, at + 1);
    if (text[at] !== '"') continue;
    const end = text.indexOf('"', at + 1);
    if (end > at + 1) return text.slice(at + 1, end);
  }
  return null;
}

// The three token forms in their order; the first form found anywhere decides, even when empty.
function tokenByHand(body) {
  const quotes = `'"`;
  // From the value's first character: `least` or more characters with no line end among them,
  // then the first quote of `closing`.
  const value = (at, least, closing) => {
    for (let end = at; end < body.length && !LINE_TERMINATORS.has(body[end]); end++) {
      if (end - at >= least && closing.includes(body[end])) return body.slice(at, end);
    }
    return null;
  };
  const forms = [
    (start) => {
      if (!body.startsWith("return", start)) return null;
      const at = blanksFrom(body, start + 6);
      return at > start + 6 && body[at] === '"' ? value(at + 1, 0, '"') : null;
    },
    (start) => {
      if (!quotes.includes(body[start]) || !body.startsWith("vorn", start + 1) || !quotes.includes(body[start + 5])) return null;
      let at = blanksFrom(body, start + 6);
      if (body[at] !== ":") return null;
      at = blanksFrom(body, at + 1);
      return quotes.includes(body[at]) ? value(at + 1, 1, quotes) : null;
    },
    (start) => {
      if (!body.startsWith("vorn", start)) return null;
      const at = blanksFrom(body, start + 4);
      if (body[at] !== "=") return null;
      const open = blanksFrom(body, at + 1);
      return quotes.includes(body[open]) ? value(open + 1, 1, quotes) : null;
    },
  ];
  for (const form of forms) {
    for (let start = 0; start < body.length; start++) {
      const found = form(start);
      if (found !== null) return found;
    }
  }
  return "";
}

test("the play-now address is the first forward, else plain, address of the inline scripts, on the portal only", async (t) => {
  const random = randomFrom(SEED);
  const pieces = ["playNowforwardUrl", "playNowUrl", "playnowurl", 'playNowUrl = "', 'playNowforwardUrl="', '""', " ", "\n",
    "\t", "=", "==", '"', "'", ":", ";",
    "/play", "/x?a=1&b=2", "#frag", " q", "PORTAL/abs", "FOREIGN/elsewhere", "//evil.example/", "javascript:alert(1)",
    "..", "%41", "\u00e9", "\\"];
  for (let round = 0; round < 16; round++) {
    const scripts = Array.from({ length: 1 + Math.floor(random.next() * 3) }, () =>
      random.text(pieces, 14).replaceAll("PORTAL", fx.standin.portal).replaceAll("FOREIGN", fx.standin.foreign));
    await t.test(`seed ${SEED}, round ${round}: ${JSON.stringify(scripts)}`, async () => {
      const markup = scripts.map((script) => `<script>${script}</script>`).join("");
      await fx.standin.config({ portal_pattern: "none", home_extra: markup, play_body: 'return "tok";' });
      const page = await fx.open();
      // What the parser made of each script, as the page's own scripts hold it.
      const texts = await page.evaluate(() => Array.from(document.scripts).filter((s) => !s.src).map((s) => s.text));
      let address = null;
      for (const name of ["playNowforwardUrl", "playNowUrl"]) {
        address ??= texts.map((text) => addressByHand(text, name)).find((found) => found !== null) ?? null;
      }
      let expected = null;
      if (address !== null) {
        try {
          const url = new URL(address, fx.standin.portal + "/");
          if (url.origin === fx.standin.portal) expected = url.pathname + url.search;
        } catch {}
      }
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      const fetched = (await fx.standin.log()).filter((entry) => entry.headers["Sec-Fetch-Mode"] === "cors").map((entry) => entry.path);
      if (expected === null) {
        assert.deepEqual([fetched, state.status], [[], NO_ADDRESS]);
      } else {
        assert.deepEqual(fetched, [expected]);
      }
    });
  }
});

test("the token is what the first matching form holds, and an empty one counts as none", async (t) => {
  const random = randomFrom(SEED + 1);
  // Whole openings of each form beside their parts, so that near misses and empty values come up.
  const pieces = ["return", "return ", 'return "', " ", "\n", "\t", '"', "'", '""', "''", "vorn", "'vorn'", '"vorn"',
    "'vorn': '", '"vorn":"', "vorn = '", 'vorn="', ":", "=", "abc", "t0k&en 42", "\u2028", "{", "}", ";", "\u00fc", "x"];
  for (let round = 0; round < 30; round++) {
    const body = random.text(pieces, 12);
    await t.test(`seed ${SEED + 1}, round ${round}: ${JSON.stringify(body)}`, async () => {
      await fx.standin.config({ play_body: body });
      const page = await fx.open();
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      const token = tokenByHand(body);
      const launches = state.bridgeCalls.filter((call) => call.op === "launch_client");
      if (token === "") {
        assert.deepEqual([launches, state.status], [[], NO_TOKEN]);
      } else {
        assert.deepEqual(launches.map((call) => call.args[0]), [token]);
      }
    });
  }
});

test("a cleaned notice holds nothing that runs, loads, or takes a page global's name", async (t) => {
  const random = randomFrom(SEED + 2);
  const pieces = ["<b>", "</b>", "<i>", "<br>", "<p>", "</p>", "<a href=\"https://example.test/\">", "<a href='mailto:a@b.test'>",
    "<a href=\"javascript:BAD()\">", "<a href=\" jav&#x09;ascript:BAD()\">", "</a>", "<img src=x onerror=BAD()>",
    "<svg onload=BAD()>", "<svg><script>BAD()</script></svg>", "<script>BAD()</script>", "<style>*{}</style>",
    "<iframe src=\"BEACON\"></iframe>", "<form action=BEACON><input name=x></form>", "<span style=\"color:red;background:url(BEACON)\">",
    "<div style=\"background-image:image-set('BEACON' 1x)\">", "</span>", "</div>", "<div id=\"vornHost\">", "<form name=\"body\">",
    "<details open ontoggle=BAD()>", "<math><mtext><table><mglyph><style><img src=x onerror=BAD()>", "<!--", "-->", "<![CDATA[",
    "text", " ", "&amp;", "&lt;script&gt;", "\"", "'", ">", "<", "=", "<table background=BEACON>", "<object data=BEACON>",
    "<embed src=BEACON>", "<meta http-equiv=refresh content=\"0;url=BEACON\">", "<base href=BEACON>", "<noscript><p title=\"</noscript><img src=x onerror=BAD()>\">"];
  for (let round = 0; round < 8; round++) {
    const content = Array.from({ length: 6 }, () => random.text(pieces, 10)).join("<br>");
    await t.test(`seed ${SEED + 2}, round ${round}: ${JSON.stringify(content)}`, async () => {
      const page = await fx.open();
      const beacon = fx.standin.portal + "/__beacon/loaded-by-notice";
      await page.evaluate(() => (window.BAD = () => navigator.sendBeacon("/__beacon/ran-from-notice")));
      await fx.inject(page, { title: "Notice", content: content.replaceAll("BEACON", beacon) });
      await page.locator(".vornWindow.visible").waitFor();
      const found = await page.evaluate(() => {
        const text = document.querySelector("#vorn-alert-overlay .vornText");
        const problems = [];
        const forbidden = new Set(["SCRIPT", "STYLE", "IFRAME", "FORM", "INPUT", "IMG", "OBJECT", "EMBED", "META", "BASE", "LINK", "BUTTON"]);
        for (const node of text.querySelectorAll("*")) {
          const tag = node.tagName.toUpperCase();
          if (forbidden.has(tag)) problems.push(`element ${tag}`);
          for (const { name, value } of node.attributes) {
            if (/^on/i.test(name)) problems.push(`handler ${name}`);
            if (["href", "src", "xlink:href", "action", "data", "background"].includes(name.toLowerCase())) {
              const scheme = /^\s*([a-z][a-z0-9+.-]*):/i.exec(value.replace(/[\u0000-\u0020]/g, ""));
              if (scheme && !["http", "https", "mailto"].includes(scheme[1].toLowerCase())) problems.push(`${name}=${value}`);
            }
            if (name === "style" && /(?:url|src|image|cross-fade|element|paint|expression)\s*\(/i.test(value)) problems.push(`style ${value}`);
            if ((name === "id" || name === "name") && !value.startsWith("user-content-")) problems.push(`${name} ${value} may name a page global`);
          }
        }
        return problems;
      });
      assert.deepEqual(found, []);
      // Give anything that slipped through the time to reach the stand-in.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      const reached = (await fx.standin.log()).filter((entry) => /ran-from-notice|loaded-by-notice/.test(entry.path));
      assert.deepEqual(reached, []);
    });
  }
});
