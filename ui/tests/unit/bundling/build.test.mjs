// The front-end build on small source trees: exactly three files named by
// their content, the same bytes from the same sources, and a refusal of a type
// error or of anything the sources pull in beyond the script and the style
// sheet.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

const ui = process.env.ORVANEL_UI_DIR ?? path.resolve(import.meta.dirname, "..", "..", "..");
const made = [];

after(async () => {
  for (const folder of made) await rm(folder, { recursive: true, force: true });
});

async function project(files) {
  const root = await mkdtemp(path.join(tmpdir(), "orvanel-build-"));
  made.push(root);
  await copyFile(path.join(ui, "build.mjs"), path.join(root, "build.mjs"));
  await copyFile(path.join(ui, "tsconfig.json"), path.join(root, "tsconfig.json"));
  await copyFile(path.join(ui, "package.json"), path.join(root, "package.json"));
  await symlink(path.join(ui, "node_modules"), path.join(root, "node_modules"), "dir");
  for (const [name, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(root, name)), { recursive: true });
    await writeFile(path.join(root, name), content);
  }
  return root;
}

function runBuild(root, out) {
  return spawnSync(process.execPath, [path.join(root, "build.mjs"), out], { cwd: root, encoding: "utf8" });
}

async function listing(folder) {
  const entries = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) entries.push(path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name)));
  }
  return entries.sort();
}

const page = {
  "src/main.tsx": 'import "./style.css";\nconst root = document.getElementById("root");\nif (root) root.textContent = "ready";\n',
  "src/style.css": "body { color: #dce6eb; }\n",
};

describe("the front-end build", () => {
  test("writes the page and its two hashed assets, the same for the same sources", async () => {
    const root = await project(page);
    const first = path.join(root, "out-1");
    const second = path.join(root, "out-2");
    for (const out of [first, second]) assert.equal(runBuild(root, out).status, 0);
    const files = await listing(first);
    assert.equal(files.length, 3, JSON.stringify(files));
    assert.equal(files[2], "index.html");
    const style = files.find((f) => f.endsWith(".css"));
    const module = files.find((f) => f.endsWith(".js"));
    assert.match(style, /^assets\/index-[A-Za-z0-9]{8}\.css$/);
    assert.match(module, /^assets\/index-[A-Za-z0-9]{8}\.js$/);
    assert.deepEqual(await listing(second), files);
    for (const file of files) {
      assert.deepEqual(await readFile(path.join(second, file)), await readFile(path.join(first, file)), file);
    }
    const html = await readFile(path.join(first, "index.html"), "utf8");
    assert.match(html, /<html lang="zh-CN">/);
    assert.match(html, /<meta name="description" content="ORVANEL cross-platform visual inspection studio" \/>/);
    assert.match(html, /<title>ORVANEL Studio<\/title>/);
    assert.ok(html.includes(`<script type="module" crossorigin src="/${module}"></script>`));
    assert.ok(html.includes(`<link rel="stylesheet" crossorigin href="/${style}" />`));
    assert.ok(html.includes('<div id="root"></div>'));
    // React's production build: none of its development checks in the bundle.
    const react = await project({
      "src/main.tsx": 'import "./style.css";\nimport { createRoot } from "react-dom/client";\ncreateRoot(document.getElementById("root")!).render(<p>ready</p>);\n',
      "src/style.css": "p { margin: 0; }\n",
    });
    const out = path.join(react, "out");
    assert.equal(runBuild(react, out).status, 0);
    const script = await readFile(path.join(out, (await listing(out)).find((f) => f.endsWith(".js"))), "utf8");
    assert.ok(script.includes("react.dev/errors/"), "React is in the bundle");
    assert.equal(script.includes("Invalid hook call"), false);
    assert.equal(script.includes("cannot be a child of"), false);
  });

  test("fails on a type error and on a file pulled in beside the two assets", async () => {
    const cases = [
      ["a type error", { ...page, "src/main.tsx": 'import "./style.css";\nconst count: number = "three";\nexport { count };\n' }],
      ["an image in the style sheet", { ...page, "src/style.css": "body { background: url(./mark.png); }\n", "src/mark.png": "png" }],
      ["a font in the style sheet", { ...page, "src/style.css": '@font-face { font-family: X; src: url(./x.woff2); }\n', "src/x.woff2": "font" }],
    ];
    for (const [name, files] of cases) {
      const root = await project(files);
      const out = path.join(root, "out");
      const result = runBuild(root, out);
      assert.notEqual(result.status, 0, name);
      assert.deepEqual(await listing(out).catch(() => []), [], `${name}: nothing is written`);
    }
  });
});
