// Shared set-up for the page script's tests and benchmark: the stand-in servers, the bundle built
// as the program builds it, a headless Chromium, a fake host bridge, and injection as the host does.
import { spawn, execFileSync } from "node:child_process";
import { after, afterEach, before, beforeEach } from "node:test";
import { createInterface } from "node:readline";
import { createRequire } from "node:module";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, accessSync, constants } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const pageDir = join(repoRoot, "page");
const { chromium } = createRequire(join(pageDir, "package.json"))("playwright-core");

export const BRIDGE_NOT_READY = "Launcher bridge is not ready. Please wait a moment and try again.";

// --- stand-in ------------------------------------------------------------------------------------

// Free ports unless given (a benchmark of a launcher build serves the ports that build was made for).
export async function startStandin({ updatePort = 0, portalPort = 0 } = {}) {
  const ports = ["--update-port", String(updatePort), "--portal-port", String(portalPort)];
  const child = spawn("python3", [join(repoRoot, "tests", "standin", "standin.py"), ...ports], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const urls = {};
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`stand-in exited early (${code})`)));
    lines.on("line", (line) => {
      const [role, url] = line.trim().split(" ");
      if (role === "update" || role === "portal" || role === "foreign") urls[role] = url;
      if (urls.update && urls.portal && urls.foreign) resolve();
    });
  });
  const control = async (path, body) => {
    const response = await fetch(urls.portal + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`stand-in ${path}: HTTP ${response.status}`);
    return response;
  };
  return {
    update: urls.update,
    portal: urls.portal,
    foreign: urls.foreign,
    reset: () => control("/__standin/reset"),
    config: (changes) => control("/__standin/config", changes),
    log: async () => (await control("/__standin/log")).json(),
    stop() {
      if (child.exitCode === null) process.kill(child.pid, "SIGTERM");
    },
  };
}

// --- bundle --------------------------------------------------------------------------------------

// The bundle as the program's build makes it: the same for every portal and update site.
export function buildBundle() {
  const dir = mkdtempSync(join(tmpdir(), "vorn-page-"));
  const out = join(dir, "inject.js");
  try {
    execFileSync(process.execPath, [join(pageDir, "build.mjs"), "--out", out], {
      stdio: ["ignore", "inherit", "inherit"],
    });
    return readFileSync(out, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// What the host runs in the page: its own function around the script, with its settings (the
// portal's origins, on which alone the panel is built, and the update site for the overlay's
// pictures) and the notice first.
export function wrapForHost(bundle, newsData, settings) {
  const declaration = settings ? `var __vornSettings__ = ${JSON.stringify(settings)}; ` : "";
  const assignment = newsData ? `window.__vornNewsData__ = ${JSON.stringify(newsData)}; ` : "";
  return `(function(){ ${declaration}${assignment}${bundle} })();`;
}

// The host's settings for a stand-in: its portal is the one portal origin.
export function hostSettings(standin) {
  return { portalOrigins: [standin.portal], updateSite: standin.update };
}

// --- browser -------------------------------------------------------------------------------------

function isExecutableFile(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// Debian's chromium command is a shell wrapper; the browser behind it starts quieter and faster.
export function chromiumExecutable() {
  if (process.env.VORN_CHROMIUM) return process.env.VORN_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    if (!isExecutableFile(candidate)) continue;
    const head = readFileSync(candidate).subarray(0, 2).toString();
    if (head !== "#!") return candidate;
    const behind = join(dirname(realpathSync(candidate)), "..", "lib", "chromium", "chromium");
    return isExecutableFile(behind) ? behind : candidate;
  }
  throw new Error("no chromium on PATH");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumExecutable(),
    headless: true,
    // Playwright hides scroll bars in headless runs; the notice's own scroll bar is part of the look.
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
    ],
  });
}

// Installed in the page before its own scripts; records every call in window.__fakeBridge.
// answer: the bridge result to resolve with (null for none); reject: a message to reject with;
// hold: keep launch_client pending until __fakeBridge.release(result).
function installFakeBridge(options) {
  const calls = [];
  let release = null;
  window.__fakeBridge = {
    calls,
    release: (result) => release && release(result),
  };
  window.vornHost = {
    launch_client(token, base_uri) {
      calls.push({ op: "launch_client", args: [token, base_uri], at: performance.now() });
      if (options.hold) return new Promise((resolve) => (release = resolve));
      if (options.reject) return Promise.reject(new Error(options.reject));
      return Promise.resolve("answer" in options ? options.answer : { success: true, message: "Protocol vorn:// called." });
    },
    close_window() {
      calls.push({ op: "close_window", args: [], at: performance.now() });
      return Promise.resolve(true);
    },
  };
}

// A fresh context per case: closing a page that navigated itself can hang, closing its context not.
export async function openPage(browser, url, { bridge = {}, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.consoleLines = [];
  page.on("console", (message) => page.consoleLines.push(message.text()));
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  if (clock) await page.clock.install();
  await page.goto(url);
  // A page in the background is not painted, and so loads no style pictures.
  await page.bringToFront();
  return { context, page };
}

export async function logIn(page) {
  await page.click("#login");
  await page.locator("#who", { hasText: /^Logged in$/ }).waitFor();
}

// Runs the script as the host does, in the page's own world or, like the host, in a world of its
// own that shares only the DOM (a fake bridge given as `bridge` is installed there first).
// Returns an evaluator for the world used.
export async function inject(page, bundle, newsData = null, { world = "main", bridge = null, settings = null } = {}) {
  const script = wrapForHost(bundle, newsData, settings);
  if (world === "main") {
    await page.evaluate((text) => (0, eval)(text), script);
    return (expression) => page.evaluate(expression);
  }
  const { cdp, executionContextId } = await hostWorld(page);
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await cdp.send("Runtime.evaluate", {
      expression,
      contextId: executionContextId,
      returnByValue: true,
      awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(`in the host's world: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  };
  if (bridge) await evaluate(`(${installFakeBridge})(${JSON.stringify(bridge)})`);
  await evaluate(script);
  return evaluate;
}

// Like the host's, one world for every run in a document: made afresh only for a new document.
async function hostWorld(page) {
  page.vornCdp ??= await page.context().newCDPSession(page);
  const { frameTree } = await page.vornCdp.send("Page.getFrameTree");
  if (page.vornWorld?.loaderId !== frameTree.frame.loaderId) {
    const { executionContextId } = await page.vornCdp.send("Page.createIsolatedWorld", {
      frameId: frameTree.frame.id,
      worldName: "vorn-host",
    });
    page.vornWorld = { loaderId: frameTree.frame.loaderId, executionContextId };
  }
  return { cdp: page.vornCdp, executionContextId: page.vornWorld.executionContextId };
}

// The panel as the player sees it.
export function panelState(page) {
  return page.evaluate(() => {
    const button = document.getElementById("vorn-flash-launcher-button");
    const status = document.getElementById("vorn-flash-launcher-status");
    return {
      icon: document.getElementById("vorn-flash-launcher-icon")?.textContent,
      label: button?.textContent,
      disabled: button?.disabled,
      status: status && getComputedStyle(status).display !== "none" ? status.textContent : null,
      error: status?.classList.contains("error"),
      bridgeCalls: window.__fakeBridge ? window.__fakeBridge.calls.map(({ op, args }) => ({ op, args })) : null,
    };
  });
}

// What differs between an element's computed style and what the given declarations compute to on a
// sibling of the same kind, so that values compare however the browser writes them. Running
// transitions are finished first. The declarations are made important on the probe, as the
// launcher's own rules are.
export function styleDifferences(page, selector, declarations) {
  return page.evaluate(({ selector, declarations }) => {
    document.getAnimations().forEach((animation) => animation.finish());
    const target = document.querySelector(selector);
    const probe = document.createElement(target.tagName);
    probe.style.cssText = declarations;
    for (const name of Array.from(probe.style)) probe.style.setProperty(name, probe.style.getPropertyValue(name), "important");
    target.after(probe);
    const got = getComputedStyle(target);
    const want = getComputedStyle(probe);
    const differences = {};
    for (const name of Array.from(probe.style)) {
      if (got.getPropertyValue(name) !== want.getPropertyValue(name)) {
        differences[name] = { got: got.getPropertyValue(name), want: want.getPropertyValue(name) };
      }
    }
    probe.remove();
    return differences;
  }, { selector, declarations });
}

// Clicks Play like a player and waits until the attempt has ended one way or the other.
export async function playAndSettle(page) {
  await page.click("#vorn-flash-launcher-button");
  await page.waitForFunction(() => !document.getElementById("vorn-flash-launcher-button").textContent.includes("Starting..."));
  return panelState(page);
}

// One stand-in, one bundle and one browser per test file; a fresh context per case.
export function usePageFixture() {
  const fixture = { contexts: [] };
  before(async () => {
    fixture.standin = await startStandin();
    fixture.bundle = buildBundle();
    fixture.settings = hostSettings(fixture.standin);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    fixture.standin?.stop();
  });
  beforeEach(() => fixture.standin.reset());
  afterEach(async () => {
    for (const context of fixture.contexts.splice(0)) await context.close();
  });
  // options.base "foreign" opens the path on the foreign site instead of the portal.
  fixture.open = async (path = "/", { base = "portal", ...options } = {}) => {
    const opened = await openPage(fixture.browser, fixture.standin[base] + path, options);
    fixture.contexts.push(opened.context);
    return opened.page;
  };
  fixture.inject = (page, newsData, options) => inject(page, fixture.bundle, newsData, { settings: fixture.settings, ...options });
  return fixture;
}

export function screenshotPath(name) {
  const dir = process.env.VORN_SCREENSHOT_DIR || join(repoRoot, "build", "screenshots");
  mkdirSync(dir, { recursive: true });
  return join(dir, `${name}.png`);
}
