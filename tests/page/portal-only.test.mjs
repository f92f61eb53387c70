// Only the portal's own pages get the launcher, and only the portal's own scripts name the play-now
// address: other sites, frames and text that visitors write on a portal page get nowhere.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, panelState, playAndSettle, wrapForHost } from "./harness.mjs";

const fx = usePageFixture();
const NO_ADDRESS = "No game start address found.";

async function scriptRequests() {
  return (await fx.standin.log()).filter((entry) => entry.headers["Sec-Fetch-Mode"] === "cors");
}

function launcherParts(frame) {
  return frame.evaluate(() => ({
    panel: document.getElementById("vorn-flash-launcher") !== null,
    overlay: document.getElementById("vorn-alert-overlay") !== null,
    style: document.getElementById("vorn-style-all") !== null,
  }));
}

const NOTICE = { title: "Game Update", content: "Hello" };

test("the panel and the overlay are built only in a top-level portal page", async (t) => {
  const rows = [
    ["portal page", () => fx.open("/"), (page) => page.mainFrame(), true],
    ["foreign site", () => fx.open("/", { base: "foreign" }), (page) => page.mainFrame(), false],
    [
      "portal page in a frame of a portal page",
      async () => {
        await fx.standin.config({ notice_page: '<body><iframe src="/gry/vornhald/" width="900" height="700"></iframe></body>' });
        const page = await fx.open("/notice.html");
        await page.frames()[1].waitForLoadState();
        return page;
      },
      (page) => page.frames()[1],
      false,
    ],
  ];
  for (const [name, open, frameOf, built] of rows) {
    await t.test(name, async () => {
      await fx.standin.reset();
      const page = await open();
      const frame = frameOf(page);
      await frame.evaluate((text) => (0, eval)(text), wrapForHost(fx.bundle, NOTICE, fx.settings));
      assert.deepEqual(await launcherParts(frame), { panel: built, overlay: built, style: built });
      const lines = page.consoleLines.filter((line) => line.startsWith("[VORN]"));
      assert.equal(lines[0], "[VORN] Flash Launcher JS start");
      if (!built) assert.deepEqual(lines, ["[VORN] Flash Launcher JS start", "[VORN] Not a portal page: no launcher here."]);
    });
  }
});

// Whole portal pages (served as written) -> what Play fetches and hands over, or the error.
const ADDRESS_CASES = [
  [
    "a visitor's text ahead of the portal's script is not used",
    '<p>playNowforwardUrl="data:,return%20%22ATTACKER%22"</p><script>var playNowforwardUrl = "/play/start";</script>',
    { fetched: ["portal /play/start"], token: "tok" },
  ],
  [
    "an attribute is not searched",
    `<div title='playNowforwardUrl="/evil"'></div><script>var playNowUrl = "/play/start";</script>`,
    { fetched: ["portal /play/start"], token: "tok" },
  ],
  [
    "a forward address in a later script beats a plain one in an earlier",
    '<script>var playNowUrl = "/plain";</script><script>var playNowforwardUrl = "/play/start";</script>',
    { fetched: ["portal /play/start"], token: "tok" },
  ],
  [
    "a match across two scripts does not count",
    '<script>var playNowUrl = "</script><script>/x";</script>',
    { error: NO_ADDRESS },
  ],
  ["an address on another origin", '<script>var playNowforwardUrl = "FOREIGN/play/start";</script>', { error: NO_ADDRESS }],
  [
    "a scheme-relative address on another host",
    '<script>var playNowforwardUrl = "//FOREIGN_HOST/play/start";</script>',
    { error: NO_ADDRESS },
  ],
  ["a data: address", '<script>var playNowforwardUrl = "data:,return%20%22ATTACKER%22";</script>', { error: NO_ADDRESS }],
  ["a javascript: address", '<script>var playNowUrl = "javascript:1";</script>', { error: NO_ADDRESS }],
  ["an external script is not read", '<script src="/play/start"></script>', { error: NO_ADDRESS }],
];

// The portal's origins are the host's word, given in its own script world: a page cannot name
// itself a portal, and a portal page that the host did not name gets nothing.
test("the panel is built only on the origins that the host names", async (t) => {
  const rows = [
    ["the host names another origin", { portalOrigins: ["http://127.0.0.1:1"], updateSite: fx.standin.update }, false],
    ["the host names no origin", { portalOrigins: [], updateSite: fx.standin.update }, false],
    ["the host's settings are not a list", { portalOrigins: fx.standin.portal, updateSite: fx.standin.update }, false],
    ["the host names this origin among others", { portalOrigins: ["http://127.0.0.1:1", `${fx.standin.portal}/gry/`] }, true],
  ];
  for (const [name, settings, built] of rows) {
    await t.test(name, async () => {
      await fx.standin.reset();
      const page = await fx.open();
      // The page's own global of the same name, naming itself: the host's world never sees it.
      await page.evaluate(() => {
        window.__vornSettings__ = { portalOrigins: [location.origin] };
      });
      await fx.inject(page, NOTICE, { world: "isolated", bridge: {}, settings });
      assert.deepEqual(await launcherParts(page), { panel: built, overlay: built, style: built });
    });
  }
});

test("the play-now address comes only from the portal's inline scripts and stays on its origin", async (t) => {
  for (const [name, markup, expected] of ADDRESS_CASES) {
    await t.test(name, async () => {
      await fx.standin.reset();
      const foreign = fx.standin.foreign;
      const body = markup.replaceAll("FOREIGN_HOST", new URL(foreign).host).replaceAll("FOREIGN", foreign);
      await fx.standin.config({ notice_page: `<!doctype html><body>${body}</body>`, play_body: 'return "tok";' });
      const page = await fx.open("/notice.html");
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      const fetched = (await scriptRequests()).map((entry) => `${entry.port} ${entry.path}`);
      if (expected.fetched) {
        assert.deepEqual(fetched, expected.fetched);
        assert.deepEqual(state.bridgeCalls[0], { op: "launch_client", args: [expected.token, fx.standin.portal] });
      } else {
        assert.deepEqual(fetched, []);
        assert.deepEqual([state.status, state.error, state.bridgeCalls], [expected.error, true, []]);
      }
    });
  }
});

test("the foreign site's own script finds no Play to press", async () => {
  const page = await fx.open("/", { base: "foreign" });
  await fx.inject(page, null);
  await page.waitForTimeout(300);
  const state = await panelState(page);
  assert.equal(state.label, undefined);
  assert.deepEqual(state.bridgeCalls, []);
  assert.deepEqual(await scriptRequests(), []);
});
