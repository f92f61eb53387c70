// The launch sequence behind the Play button: where the play-now address and the token are found,
// the request to the portal, the hand-over to the host bridge, and every way it can fail.
import { test } from "node:test";
import assert from "node:assert/strict";
import { usePageFixture, panelState, playAndSettle, logIn, BRIDGE_NOT_READY } from "./harness.mjs";

const fx = usePageFixture();
const NO_ADDRESS = "No game start address found.";
const NO_TOKEN = "No token found. Please log in.";

// Requests that scripts made with fetch, as opposed to page loads, beacons and the icon.
async function playRequests() {
  return (await fx.standin.log()).filter((entry) => entry.headers["Sec-Fetch-Mode"] === "cors");
}

// Page markup (in a script element, so that quotes stay as written) -> path fetched, or the error.
const ADDRESS_CASES = [
  ["forward address", 'var playNowforwardUrl = "/fwd";', { fetched: "/fwd" }],
  ["plain address", 'var playNowUrl = "/plain";', { fetched: "/plain" }],
  ["no blanks around =", 'playNowUrl="/tight"', { fetched: "/tight" }],
  ["line breaks and tabs around =", 'playNowUrl\n\t=\r\n  "/spread"', { fetched: "/spread" }],
  ["forward before plain, wherever they stand", 'var playNowUrl = "/plain"; var playNowforwardUrl = "/fwd";', { fetched: "/fwd" }],
  ["first of two plain addresses", 'playNowUrl = "/first"; playNowUrl = "/second";', { fetched: "/first" }],
  ["line break inside the address", 'playNowUrl = "/split\nhere"', { fetched: "/splithere" }],
  ["character references kept as written", 'playNowUrl = "/p?a=1&amp;b=2"', { fetched: "/p?a=1&amp;b=2" }],
  ["absolute address unchanged", 'playNowUrl = "PORTAL/abs?x=1"', { fetched: "/abs?x=1" }],
  ["wrong case of the name", 'playnowurl = "/x"; PlayNowForwardUrl = "/y"', { error: NO_ADDRESS }],
  ["single quotes", "playNowUrl = '/x'", { error: NO_ADDRESS }],
  ["empty address", 'playNowUrl = ""', { error: NO_ADDRESS }],
  ["colon instead of =", 'playNowUrl: "/x"', { error: NO_ADDRESS }],
  ["no address at all", "var nothing = 1;", { error: NO_ADDRESS }],
];

test("the play-now address is found in the page's markup as the patterns say", async (t) => {
  for (const [name, script, expected] of ADDRESS_CASES) {
    await t.test(name, async () => {
      await fx.standin.reset();
      const markup = script.replaceAll("PORTAL", fx.standin.portal);
      await fx.standin.config({ portal_pattern: "none", home_extra: `<script>${markup}</script>`, play_body: 'return "tok";' });
      const page = await fx.open();
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      const fetched = (await playRequests()).map((entry) => entry.path);
      if (expected.fetched) {
        assert.deepEqual(fetched, [expected.fetched]);
      } else {
        assert.deepEqual(fetched, []);
        assert.deepEqual([state.status, state.error], [expected.error, true]);
      }
    });
  }
});

// Play-now answer -> token handed to the host, or the error.
const TOKEN_CASES = [
  ["returned", 'function start() {\n  return "abc";\n}', { token: "abc" }],
  ["returned after line breaks", 'return\n\t "abc"', { token: "abc" }],
  ["returned, shortest", 'return "a" + "b"', { token: "a" }],
  ["returned, empty, even with a keyed token after it", "return \"\"; var x = {'vorn': 'k'};", { error: NO_TOKEN }],
  ["returned without a blank", 'return"abc"', { error: NO_TOKEN }],
  ["returned across a line break", 'return "ab\ncd"', { error: NO_TOKEN }],
  ["Return in the wrong case", 'Return "abc"', { error: NO_TOKEN }],
  ["keyed, double quotes", '{"vorn":"k1"}', { token: "k1" }],
  ["keyed, single quotes with a double closing quote", "{'vorn': 'k2\"}", { token: "k2" }],
  ["keyed, line breaks around :", "{'vorn'\n:\n\t\"k3\"}", { token: "k3" }],
  ["keyed, shortest", "{'vorn': 'a', 'b': 'c'}", { token: "a" }],
  ["keyed, empty value does not match", '{"vorn": ""}', { error: NO_TOKEN }],
  ["keyed, empty, then assigned on the next line", '{"vorn": ""}\nvorn = \'as3\';', { token: "as3" }],
  ["keyed, wrong case", '{"Vorn": "k"}', { error: NO_TOKEN }],
  ["assigned", "vorn = 'as1';", { token: "as1" }],
  ["assigned, mixed quotes, line breaks", "vorn\n=\n\"as2';", { token: "as2" }],
  ["assigned, first of two", "vorn = 'one'; vorn = 'two';", { token: "one" }],
  ["assigned, empty at the end of a line", "vorn = ''\nnext", { error: NO_TOKEN }],
  ["keyed before assigned", "vorn = 'as'; x = {'vorn': 'ke'};", { token: "ke" }],
  ["returned before keyed", "x = {'vorn': 'ke'}; return \"re\";", { token: "re" }],
  ["token with blanks and symbols", 'return "t0k&en 42";', { token: "t0k&en 42" }],
  ["nothing", "nothing here", { error: NO_TOKEN }],
];

test("the token is taken from the play-now answer as the patterns say", async (t) => {
  for (const [name, body, expected] of TOKEN_CASES) {
    await t.test(name, async () => {
      await fx.standin.config({ play_body: body });
      const page = await fx.open();
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      if (expected.token) {
        assert.deepEqual(state.bridgeCalls[0], { op: "launch_client", args: [expected.token, fx.standin.portal] });
      } else {
        assert.deepEqual([state.status, state.error, state.bridgeCalls], [expected.error, true, []]);
      }
    });
  }
});

test("from a page two levels deep, play/start is fetched from the portal's root with the login cookie", async () => {
  const page = await fx.open();
  await logIn(page);
  await page.click("#deep-link");
  await page.waitForURL(/\/gry\/vornhald\/$/);
  await fx.inject(page, null);
  const state = await playAndSettle(page);
  assert.deepEqual(state.bridgeCalls[0], { op: "launch_client", args: ["t0k&en 42", fx.standin.portal] });
  const requests = await playRequests();
  assert.deepEqual(requests.map((entry) => entry.path), ["/play/start"]);
  assert.match(requests[0].headers.Cookie ?? "", /(^|; )vorn_session=s3ss10n-ok(;|$)/);
});

// A play-now answer that redirects once, both steps marked cacheable for an hour: the token comes
// from the end of the redirect, and a second press asks the portal again rather than a cache.
test("a redirected, cacheable play-now answer is followed and never taken from a cache", async () => {
  await fx.standin.config({ play_redirect: true, play_cacheable: true });
  const page = await fx.open();
  await logIn(page);
  await fx.inject(page, null);
  const first = await playAndSettle(page);
  assert.deepEqual(first.bridgeCalls[0], { op: "launch_client", args: ["t0k&en 42", fx.standin.portal] });
  await fx.standin.config({ token: "second-token" });
  await fx.inject(page, null);
  const second = await playAndSettle(page);
  assert.deepEqual(second.bridgeCalls.filter((call) => call.op === "launch_client").at(-1), {
    op: "launch_client",
    args: ["second-token", fx.standin.portal],
  });
  assert.deepEqual((await playRequests()).map((entry) => entry.path), ["/play/start", "/play/landed", "/play/start", "/play/landed"]);
});

// Each failure ends the same way: a console line, the message as an error, the button ready again.
const FAILURE_CASES = [
  { name: "not logged in", login: false, expected: NO_TOKEN },
  { name: "HTTP error status", config: { play_status: 503 }, expected: "Server returned HTTP 503" },
  // The foreign site's answer is readable (CORS) and holds a token: only its address gives it away.
  { name: "play-now answer redirected to another site", config: { play_to_foreign: true }, expected: NO_ADDRESS },
  { name: "network error", network: true, expected: "Failed to fetch" },
  { name: "bridge missing", bridge: null, expected: BRIDGE_NOT_READY },
  { name: "bridge without its operations", bridge: "partial", expected: BRIDGE_NOT_READY },
  { name: "host failure text", bridge: { answer: { success: false, error: "No token." } }, expected: "No token." },
  { name: "host opener message", bridge: { answer: { success: false, error: "No program is registered for vorn://" } }, expected: "No program is registered for vorn://" },
  { name: "host failure without text", bridge: { answer: { success: false } }, expected: "Failed to start client." },
  { name: "host gives no result", bridge: { answer: null }, expected: "Failed to start client." },
  { name: "success that is not exactly true", bridge: { answer: { success: "true", message: "ok" } }, expected: "Failed to start client." },
  { name: "host call rejected", bridge: { reject: "bridge transport closed" }, expected: "bridge transport closed" },
];

test("every failure shows its message as an error, logs it, and leaves the button ready", async (t) => {
  for (const row of FAILURE_CASES) {
    await t.test(row.name, async () => {
      await fx.standin.reset();
      if (row.config) await fx.standin.config(row.config);
      // The play-now address must stay on the portal's origin: the portal itself hangs up.
      if (row.network) await fx.standin.config({ play_hang_up: true });
      const page = await fx.open("/", { bridge: typeof row.bridge === "string" || row.bridge === undefined ? {} : row.bridge });
      if (row.login !== false) await logIn(page);
      if (row.bridge === "partial") await page.evaluate(() => delete window.vornHost.close_window);
      await fx.inject(page, null);
      const state = await playAndSettle(page);
      assert.deepEqual(
        { status: state.status, error: state.error, label: state.label, disabled: state.disabled },
        { status: row.expected, error: true, label: "\u{1F680} Play Flash Game", disabled: false },
      );
      assert.ok(page.consoleLines.includes("[VORN] Error: " + row.expected), page.consoleLines.join("\n"));
    });
  }
});

test("after a failure, pressing Play again can succeed", async () => {
  const page = await fx.open();
  await fx.inject(page, null);
  assert.equal((await playAndSettle(page)).status, NO_TOKEN);
  await logIn(page);
  await fx.inject(page, null);
  const state = await playAndSettle(page);
  assert.equal(state.status, "Flash client started!");
});

test("on success the panel says so, and close_window follows 1500 ms later", async () => {
  const page = await fx.open("/", { clock: true });
  await logIn(page);
  await page.clock.pauseAt(Date.now() + 1000);
  await fx.inject(page, null);
  const state = await playAndSettle(page);
  assert.deepEqual(state, {
    icon: "\u2713", label: "\u2713 Started!", disabled: true, status: "Flash client started!", error: false,
    bridgeCalls: [{ op: "launch_client", args: ["t0k&en 42", fx.standin.portal] }],
  });
  await page.clock.runFor(1499);
  assert.deepEqual((await panelState(page)).bridgeCalls.map((call) => call.op), ["launch_client"]);
  await page.clock.runFor(1);
  assert.deepEqual((await panelState(page)).bridgeCalls.map((call) => call.op), ["launch_client", "close_window"]);
  assert.equal((await panelState(page)).status, "Flash client started!");
});

const NO_ANSWER = "The launcher did not answer in time. Please try again.";

test("a bridge that does not answer within 15 s: an error, the button ready again, and a late answer ignored", async (t) => {
  const lateAnswers = [
    ["success", { success: true, message: "Protocol vorn:// called." }],
    ["failure", { success: false, error: "No token." }],
  ];
  for (const [name, answer] of lateAnswers) {
    await t.test(`late ${name}`, async () => {
      const page = await fx.open("/", { bridge: { hold: true }, clock: true });
      await logIn(page);
      await page.clock.pauseAt(Date.now() + 1000);
      await fx.inject(page, null);
      await page.click("#vorn-flash-launcher-button");
      await page.waitForFunction(() => window.__fakeBridge.calls.length === 1);
      await page.clock.runFor(14999);
      assert.equal((await panelState(page)).status, "Starting Flash client...");
      await page.clock.runFor(1);
      const overdue = await panelState(page);
      assert.deepEqual(
        { status: overdue.status, error: overdue.error, label: overdue.label, disabled: overdue.disabled },
        { status: NO_ANSWER, error: true, label: "\u{1F680} Play Flash Game", disabled: false },
      );
      assert.ok(page.consoleLines.some((line) => line.startsWith("[VORN] Error:") && line.includes(NO_ANSWER)));

      await page.evaluate((answer) => window.__fakeBridge.release(answer), answer);
      await page.clock.runFor(3000);
      const after = await panelState(page);
      assert.deepEqual(after, { ...overdue, bridgeCalls: [{ op: "launch_client", args: ["t0k&en 42", fx.standin.portal] }] });
    });
  }
});

test("an answer just in time counts, and its timer does not fire afterwards", async () => {
  const page = await fx.open("/", { bridge: { hold: true }, clock: true });
  await logIn(page);
  await page.clock.pauseAt(Date.now() + 1000);
  await fx.inject(page, null);
  await page.click("#vorn-flash-launcher-button");
  await page.waitForFunction(() => window.__fakeBridge.calls.length === 1);
  await page.clock.runFor(14000);
  await page.evaluate(() => window.__fakeBridge.release({ success: false, error: "No token." }));
  await page.clock.runFor(5000);
  const state = await panelState(page);
  assert.deepEqual([state.status, state.error, state.disabled], ["No token.", true, false]);
});
