// Builds the front end into <out>/ (default ../build/ui/dist): index.html and
// assets/index-<8>.css and assets/index-<8>.js, each named by eight
// characters of its content hash. Never writes into the sources.
//
//   node build.mjs <out>
import { build } from "esbuild";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "..", "build", "ui", "dist"));
if (out === here || out.startsWith(path.join(here, "src"))) {
  throw new Error(`refusing to write the build into the sources: ${out}`);
}

// Only what this build writes is replaced.
await rm(path.join(out, "assets"), { recursive: true, force: true });
await rm(path.join(out, "index.html"), { force: true });
await mkdir(path.join(out, "assets"), { recursive: true });

const result = await build({
  absWorkingDir: here,
  entryPoints: ["src/main.js"],
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  legalComments: "none",
  outdir: out,
  entryNames: "assets/index-[hash]",
  assetNames: "assets/[name]-[hash]",
  metafile: true,
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((file) => path.relative(out, path.resolve(here, file)));
const pick = (ext) => {
  const found = outputs.filter((file) => /^assets\/index-[A-Za-z0-9]{8}\./.test(file) && file.endsWith(ext));
  if (found.length !== 1) throw new Error(`expected one ${ext} output, got ${JSON.stringify(outputs)}`);
  return found[0];
};
const script = pick(".js");
const style = pick(".css");

// The shell writes its own script into this page, before the module script.
const html = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>ORVANEL Studio</title>
    <script type="module" crossorigin src="/${script}"></script>
    <link rel="stylesheet" crossorigin href="/${style}" />
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
await writeFile(path.join(out, "index.html"), html);
