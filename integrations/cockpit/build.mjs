// Bundles the page with esbuild: src/index.jsx and everything it imports
// (React, PatternFly and their CSS and fonts) into OUT/index.js and
// OUT/index.css, beside index.html and manifest.json.
//
//   node build.mjs OUT NODE_MODULES
//
// NODE_MODULES is the folder npm ci filled (the build tree's, so that
// several build trees never share one).
import { createRequire } from "node:module";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [out, nodeModules] = process.argv.slice(2).map(p => resolve(p));
if (!out || !nodeModules) {
    console.error("usage: node build.mjs OUT NODE_MODULES");
    process.exit(2);
}
const esbuild = createRequire(join(nodeModules, "noop.js"))("esbuild");

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const result = await esbuild.build({
    entryPoints: [join(here, "src", "index.jsx")],
    outdir: out,
    bundle: true,
    minify: true,
    sourcemap: false,
    target: ["es2020"],
    format: "iife",
    jsx: "automatic",
    nodePaths: [nodeModules],
    loader: { ".woff": "file", ".woff2": "file", ".ttf": "file", ".svg": "file", ".png": "file", ".jpg": "file", ".gif": "file" },
    assetNames: "assets/[name]-[hash]",
    define: { "process.env.NODE_ENV": "\"production\"" },
    legalComments: "external",
    logLevel: "warning",
});
if (result.errors.length)
    process.exit(1);
for (const file of ["manifest.json", "src/index.html"])
    copyFileSync(join(here, file), join(out, file.replace(/^src\//, "")));
