// Bundles the page script, DOMPurify and the style sheet into the one script that the host injects:
//   node build.mjs --update-site URL --portal-origins ORIGIN,ORIGIN... --out FILE
// URL is the update site's origin; the overlay's pictures are fetched from there. The panel and
// the overlay are built only on pages of the portal origins.
import { build, transform } from "esbuild";
import { readFile } from "node:fs/promises";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const pageDir = dirname(fileURLToPath(import.meta.url));

// The host wraps the script in a function of its own, so the directive has to sit inside ours.
const BANNER = '(function () {\n"use strict";';
const FOOTER = "})();";
// The engine of the launcher's Qt WebEngine.
const TARGET = "chrome102";

function updateSiteArgument(text) {
  if (!text) throw new Error("--update-site URL is required");
  const url = new URL(text);
  if (url.protocol !== "https:" && url.protocol !== "http:") throw new Error(`not a web address: ${text}`);
  // The address goes into CSS strings; the URL parser has already percent-encoded anything odd.
  return url.href.replace(/\/+$/, "");
}

function portalOriginsArgument(text) {
  const origins = (text || "").split(",").filter((item) => item !== "").map((item) => {
    const url = new URL(item);
    if (url.protocol !== "https:" && url.protocol !== "http:") throw new Error(`not a web address: ${item}`);
    return url.origin;
  });
  if (origins.length === 0) throw new Error("--portal-origins ORIGIN[,ORIGIN...] is required");
  return [...new Set(origins)];
}

// Loads the style sheet as text, with "/komunikat/..." pictures made absolute on the update site.
function styleSheetOnUpdateSite(site) {
  return {
    name: "style-sheet-on-update-site",
    setup(builder) {
      builder.onLoad({ filter: /\.css$/ }, async (args) => {
        const css = (await readFile(args.path, "utf8")).replaceAll('url("/komunikat/', `url("${site}/komunikat/`);
        const { code } = await transform(css, { loader: "css", minifyWhitespace: true, target: TARGET });
        return { contents: code, loader: "text" };
      });
    },
  };
}

const { values } = parseArgs({
  options: { "update-site": { type: "string" }, "portal-origins": { type: "string" }, out: { type: "string" } },
});
if (!values.out) throw new Error("--out FILE is required");

await build({
  absWorkingDir: pageDir,
  entryPoints: ["src/launcher.js"],
  outfile: resolve(process.cwd(), values.out),
  bundle: true,
  format: "esm",
  target: TARGET,
  minify: true,
  legalComments: "inline",
  define: { PORTAL_ORIGINS: JSON.stringify(portalOriginsArgument(values["portal-origins"])) },
  banner: { js: BANNER },
  footer: { js: FOOTER },
  plugins: [styleSheetOnUpdateSite(updateSiteArgument(values["update-site"]))],
  logLevel: "warning",
});
