// Placeholder until the page script lands: writes the frame's first line only.
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";
const out = process.argv[process.argv.indexOf("--out") + 1];
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, '(function () {\n"use strict";\nconsole.log("[VORN] Flash Launcher JS start");\n})();\n');
