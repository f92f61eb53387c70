// Bundles the page script, DOMPurify and the style sheet into the one script that the host injects:
//   node build.mjs --out FILE
// The host declares the portal's origins and the update site's address around it when it runs the
// script (see host/inject.cpp), so one bundle serves every build and every test.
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

// Loads the style sheet as text, minified.
function styleSheetAsText() {
  return {
    name: "style-sheet-as-text",
    setup(builder) {
      builder.onLoad({ filter: /\.css$/ }, async (args) => {
        const css = await readFile(args.path, "utf8");
        const { code } = await transform(css, { loader: "css", minifyWhitespace: true, target: TARGET });
        return { contents: code, loader: "text" };
      });
    },
  };
}

const { values } = parseArgs({
  options: { out: { type: "string" } },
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
  banner: { js: BANNER },
  footer: { js: FOOTER },
  plugins: [styleSheetAsText()],
  logLevel: "warning",
});
