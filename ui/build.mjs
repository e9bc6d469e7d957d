// Builds the front end into <out>/ (default ../build/ui/dist): index.html and
// assets/index-<8>.css and assets/index-<8>.js, each named by eight
// characters of its content hash, and nothing else. The type check runs
// first: a type error fails the build. Never writes into the sources.
//
//   node build.mjs <out>
import { execFileSync } from "node:child_process";
import { build } from "esbuild";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "..", "build", "ui", "dist"));
if (out === here || out.startsWith(path.join(here, "src"))) {
  throw new Error(`refusing to write the build into the sources: ${out}`);
}

try {
  execFileSync(process.execPath, [path.join(here, "node_modules", "typescript", "bin", "tsc"), "--noEmit", "-p", path.join(here, "tsconfig.json")], {
    cwd: here,
    stdio: "inherit",
  });
} catch {
  console.error("the type check failed");
  process.exit(1);
}

// Only what this build writes is replaced.
await rm(path.join(out, "assets"), { recursive: true, force: true });
await rm(path.join(out, "index.html"), { force: true });
await mkdir(path.join(out, "assets"), { recursive: true });

const result = await build({
  absWorkingDir: here,
  entryPoints: ["src/main.tsx"],
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  legalComments: "none",
  outdir: out,
  entryNames: "assets/index-[hash]",
  assetNames: "assets/[name]-[hash]",
  define: { "process.env.NODE_ENV": '"production"' },
  jsx: "automatic",
  write: false,
  logLevel: "warning",
});

const outputs = result.outputFiles.map((file) => path.relative(out, file.path));
// The page carries exactly one script and one style sheet: an icon, font or
// image pulled in by the sources would be a further file the program does not
// serve, so it fails the build.
if (outputs.length !== 2) throw new Error(`expected exactly two assets, got ${JSON.stringify(outputs)}`);
const pick = (ext) => {
  const found = outputs.filter((file) => /^assets\/index-[A-Za-z0-9]{8}\./.test(file) && file.endsWith(ext));
  if (found.length !== 1) throw new Error(`expected one ${ext} output, got ${JSON.stringify(outputs)}`);
  return found[0];
};
const script = pick(".js");
const style = pick(".css");
for (const file of result.outputFiles) await writeFile(file.path, file.contents);

// The shell writes its own script into this page, before the module script.
const html = `<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <meta name="description" content="ORVANEL cross-platform visual inspection studio" />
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
