// Measures the page script against the stand-in portal: the bundle's size, how long one run of it
// takes in a portal page, and how long Play takes from the click to the host bridge's launch_client.
//   node bench/page_bench.mjs [--runs N]
import { parseArgs } from "node:util";
import { buildBundle, launchBrowser, logIn, openPage, startStandin, wrapForHost } from "../tests/page/harness.mjs";

const { values } = parseArgs({ options: { runs: { type: "string", default: "20" } } });
const runs = Number(values.runs);
// A notice as the update site's text becomes one (lines joined by <br>), and a long, formatted one.
const TYPICAL_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 8 }, (_, i) => `Line ${i + 1} of this week's news: servers restart at noon.`).join("<br>"),
};
const LONG_NOTICE = {
  title: "Game Update",
  content: Array.from({ length: 30 }, (_, i) => `Line ${i + 1}: the <b>winter festival</b> starts on <font color="red">Friday</font>.`).join("<br>"),
};

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `median ${median.toFixed(2)} ms (min ${sorted[0].toFixed(2)}, max ${sorted.at(-1).toFixed(2)}, ${sorted.length} runs)`;
}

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

const standin = await startStandin();
const browser = await launchBrowser();
try {
  const bundle = buildBundle(standin.update, [standin.portal]);
  const bytes = Buffer.byteLength(bundle);
  console.log(`bundle size: ${bytes} bytes (${(bytes / 1024).toFixed(1)} KiB; aim under 40 KB)`);
  const runTimes = (news) => scriptRunTimes(browser, standin.portal, wrapForHost(bundle, news));
  console.log(`script run, no notice: ${summary(await runTimes(null))}; aim under 10 ms`);
  console.log(`script run, typical notice (8 lines): ${summary(await runTimes(TYPICAL_NOTICE))}; aim under 10 ms`);
  console.log(`script run, long formatted notice (30 lines, 60 tags): ${summary(await runTimes(LONG_NOTICE))}`);
  console.log(`click on Play to launch_client: ${summary(await clickToLaunchTimes(browser, standin.portal, wrapForHost(bundle, null)))}; aim under 100 ms`);
} finally {
  await browser.close();
  standin.stop();
}
