// Runs the front end's unit tests: every tests/unit/**/*.test.ts is bundled by
// esbuild (node, ESM, packages left external) into a temporary folder and run
// with node's test runner, together with every tests/unit/**/*.test.mjs as it
// stands. Extra arguments narrow the run to the files whose path holds one of
// them.
//
//   node tests/unit/run.mjs [filter...]
import { spawn } from "node:child_process";
import { mkdtemp, readdir, rm, symlink } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "..", "..");
const filters = process.argv.slice(2);

async function find(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...(await find(full)));
    else if (/\.test\.(ts|mjs)$/.test(entry.name)) found.push(full);
  }
  return found.sort();
}

const files = (await find(here)).filter((f) => filters.length === 0 || filters.some((w) => f.includes(w)));
if (files.length === 0) {
  console.error("no unit test matches");
  process.exit(1);
}

const out = await mkdtemp(path.join(tmpdir(), "orvanel-unit-"));
let status = 1;
try {
  // The bundles import their packages by name: a node_modules link beside
  // them lets node find the front end's own.
  await symlink(path.join(ui, "node_modules"), path.join(out, "node_modules"), "dir");
  const bundled = [];
  for (const file of files.filter((f) => f.endsWith(".ts"))) {
    const target = path.join(out, path.relative(here, file).replace(/\.ts$/, ".mjs"));
    await build({
      absWorkingDir: ui,
      entryPoints: [file],
      outfile: target,
      bundle: true,
      platform: "node",
      format: "esm",
      target: "node18",
      packages: "external",
      jsx: "automatic",
      sourcemap: "inline",
      logLevel: "warning",
    });
    bundled.push(target);
  }
  const plain = files.filter((f) => f.endsWith(".mjs"));
  status = await new Promise((resolve) => {
    const child = spawn(process.execPath, ["--enable-source-maps", "--test", ...bundled, ...plain], {
      stdio: "inherit",
      env: { ...process.env, ORVANEL_UI_DIR: ui },
    });
    child.on("exit", (code, signal) => resolve(signal ? 1 : code ?? 1));
  });
} finally {
  await rm(out, { recursive: true, force: true });
}
process.exit(status);
