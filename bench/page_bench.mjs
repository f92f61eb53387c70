// Measures the page script against the stand-in portal: the bundle's size, how long one run of it
// takes in a portal page, and how long Play takes from the click to the host bridge's launch_client.
// Both in headless Chromium (the page's main world, a fake bridge) and in the launcher's own engine
// and isolated world with the real bridge (build/bench/page_engine_bench, offscreen). The two run
// in the same rounds, in a shuffled order after one warm-up; each round takes the median of RUNS
// samples per figure on each side, and the engine / Chromium ratio is worked out per round.
// Click to launch is, in Chromium, from the click event to the fake bridge's call (both in the
// page); in the engine, from the click sent into the page to the real bridge handing the address
// to the opener (so it also holds the channel's round trips).
//   node bench/page_bench.mjs [--runs N] [--rounds N] [--build DIR]
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { loadavg, cpus } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { buildBundle, hostSettings, launchBrowser, logIn, openPage, repoRoot, startStandin, wrapForHost } from "../tests/page/harness.mjs";

const { values } = parseArgs({
  options: { runs: { type: "string", default: "10" }, rounds: { type: "string", default: "7" }, build: { type: "string", default: "build" } },
});
const runs = Number(values.runs);
const rounds = Number(values.rounds);
const engineBench = join(repoRoot, values.build, "bench", "page_engine_bench");
// A notice as the update site's text becomes one (lines joined by <br>), and a long, formatted one.
const TYPICAL_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 8 }, (_, i) => `Line ${i + 1} of this week's news: servers restart at noon.`).join("<br>"),
};
const LONG_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: the <b>winter festival</b> starts on <font color="red">Friday</font>.`).join("<br>"),
};

function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
}

function spread(values, unit, digits = 2) {
  const sorted = [...values].sort((a, b) => a - b);
  return `${median(sorted).toFixed(digits)}${unit} [${sorted[0].toFixed(digits)}..${sorted.at(-1).toFixed(digits)}]`;
}

function shuffled(list) {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

const load = () => `load average ${loadavg().map((x) => x.toFixed(2)).join(" ")}, ${cpus().length} CPUs`;

// One run per fresh load of the portal page, timed inside the page around the host's wrapped script
// (parsing included, as the host hands over the text).
async function scriptRunTimes(browser, portal, script) {
  const { context, page } = await openPage(browser, portal + "/", { bridge: {} });
  const samples = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(portal + "/");
    samples.push(await page.evaluate((text) => {
      const start = performance.now();
      (0, eval)(text);
      return performance.now() - start;
    }, script));
  }
  await context.close();
  return samples;
}

// From the click event on Play (seen first, in the capture phase) to the bridge's launch_client call.
async function clickToLaunchTimes(browser, portal, script) {
  const { context, page } = await openPage(browser, portal + "/", { bridge: {} });
  await logIn(page);
  const samples = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(portal + "/");
    await page.evaluate((text) => {
      (0, eval)(text);
      document.addEventListener("click", () => (window.__benchClickAt = performance.now()), { capture: true, once: true });
    }, script);
    await page.click("#vorn-flash-launcher-button");
    await page.waitForFunction(() => window.__fakeBridge.calls.length > 0);
    samples.push(await page.evaluate(() => window.__fakeBridge.calls[0].at - window.__benchClickAt));
  }
  await context.close();
  return samples;
}

const FIGURES = [
  ["none", "script run, no notice", "aim under 10 ms"],
  ["typical", "script run, typical notice (8 lines)", "aim under 10 ms"],
  ["long", "script run, long formatted notice (30 lines, 60 tags)", ""],
  ["click", "click on Play to launch_client", "aim under 100 ms"],
];

// The engine's page script shows its panel only on the portal origin that its build was made for,
// so the stand-in serves that build's ports when there is one.
function builtPort(name) {
  const cache = join(repoRoot, values.build, "CMakeCache.txt");
  if (!existsSync(cache)) return 0;
  const match = readFileSync(cache, "utf8").match(new RegExp(`^${name}:STRING=http://127\\.0\\.0\\.1:(\\d+)`, "m"));
  return match ? Number(match[1]) : 0;
}
const standin = await startStandin({ updatePort: builtPort("VORN_UPDATE_SITE"), portalPort: builtPort("VORN_GAME_URL") });
const browser = await launchBrowser();
try {
  const bundle = buildBundle();
const settings = hostSettings(standin);
  const bytes = Buffer.byteLength(bundle);
  console.log(`bundle size: ${bytes} bytes (${(bytes / 1024).toFixed(1)} KiB; aim under 40 KB)`);
  const sides = {
    chromium: async () => ({
      none: median(await scriptRunTimes(browser, standin.portal, wrapForHost(bundle, null, settings))),
      typical: median(await scriptRunTimes(browser, standin.portal, wrapForHost(bundle, TYPICAL_NOTICE, settings))),
      long: median(await scriptRunTimes(browser, standin.portal, wrapForHost(bundle, LONG_NOTICE, settings))),
      click: median(await clickToLaunchTimes(browser, standin.portal, wrapForHost(bundle, null, settings))),
    }),
  };
  if (existsSync(engineBench)) {
    // The engine's page text is the one built into that build (its own update-site address).
    sides.engine = async () => {
      const output = execFileSync(engineBench, [standin.portal, String(runs)], {
        encoding: "utf8",
        stdio: ["ignore", "pipe", "ignore"],
        env: { ...process.env, QT_LOGGING_RULES: "qt.webenginecontext.info=false" },
      });
      const samples = JSON.parse(output.trim().split("\n").at(-1));
      return Object.fromEntries(Object.entries(samples).map(([key, list]) => [key, median(list)]));
    };
  } else {
    console.log(`no ${engineBench}: Chromium only (configure the build with -DVORN_BENCH=ON for the launcher's engine)`);
  }
  console.log(`${rounds} rounds after one warm-up, ${runs} samples per figure and round; at start: ${load()}`);
  const results = Object.fromEntries(Object.keys(sides).map((name) => [name, []]));
  for (let round = 0; round <= rounds; round++) {
    for (const name of shuffled(Object.keys(sides))) {
      const figures = await sides[name]();
      if (round > 0) results[name].push(figures);
    }
  }
  console.log(`at end: ${load()}`);
  const labels = { chromium: "headless Chromium, main world", engine: "launcher's engine, isolated world" };
  for (const [key, what, aim] of FIGURES) {
    const parts = Object.keys(sides).map((name) => `${labels[name]} ${spread(results[name].map((r) => r[key]), " ms")}`);
    if (sides.engine) {
      const ratios = results.engine.map((r, i) => r[key] / results.chromium[i][key]);
      parts.push(`engine / Chromium ${spread(ratios, "x")}`);
    }
    console.log(`${what} (median per round): ${parts.join(", ")}${aim ? "; " + aim : ""}`);
  }
} finally {
  await browser.close();
  standin.stop();
}
