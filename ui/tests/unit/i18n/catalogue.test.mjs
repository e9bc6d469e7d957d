// The catalogue check: every English source text in ui/src (literal first
// arguments of t, makeMessage and sourceText) and every core text the UI
// translates needs a Simplified Chinese entry, and every entry carries the same
// {name} placeholders as its key.
import assert from "node:assert/strict";
import { readdir, readFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "esbuild";
import ts from "typescript";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const src = path.join(ui, "src");
const COLLECTED = new Set(["t", "makeMessage", "sourceText"]);

async function sourceFiles(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...(await sourceFiles(full)));
    else if (/\.(ts|tsx)$/.test(entry.name) && !entry.name.endsWith(".d.ts")) found.push(full);
  }
  return found.sort();
}

function calleeName(expression) {
  if (ts.isIdentifier(expression)) return expression.text;
  if (ts.isPropertyAccessExpression(expression)) return expression.name.text;
  return undefined;
}

/** Source texts of one file, each with the place it was found. */
export function collectTexts(fileName, text) {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if (ts.isCallExpression(node) && COLLECTED.has(calleeName(node.expression) ?? "")) {
      const first = node.arguments[0];
      if (first && (ts.isStringLiteral(first) || ts.isNoSubstitutionTemplateLiteral(first))) {
        const { line } = file.getLineAndCharacterOfPosition(first.getStart());
        found.push({ text: first.text, where: `${path.relative(ui, fileName)}:${line + 1}` });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

export function placeholders(text) {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();
}

let catalogue;
let coreTexts;
let out;
const texts = [];

before(async () => {
  out = await mkdtemp(path.join(tmpdir(), "orvanel-catalogue-"));
  const entry = path.join(out, "entry.ts");
  const { writeFile } = await import("node:fs/promises");
  await writeFile(
    entry,
    `export { catalogue } from ${JSON.stringify(path.join(src, "i18n", "catalogue.ts"))};\n` +
      `export { coreTexts } from ${JSON.stringify(path.join(src, "i18n", "coreTexts.ts"))};\n`,
  );
  await build({ entryPoints: [entry], outfile: path.join(out, "catalogue.mjs"), bundle: true, platform: "node", format: "esm", logLevel: "warning" });
  ({ catalogue, coreTexts } = await import(pathToFileURL(path.join(out, "catalogue.mjs")).href));
  for (const file of await sourceFiles(src)) texts.push(...collectTexts(file, await readFile(file, "utf8")));
});

after(async () => {
  if (out) await rm(out, { recursive: true, force: true });
});

describe("catalogue check", () => {
  it("finds the literal texts of t, makeMessage and sourceText, nothing else", () => {
    const sample = `
      const a = t("One {x}");
      const b = props.t('Two');
      const c = makeMessage(\`Three\`, { v: 1 });
      const d = sourceText("Four");
      const e = t(variable);
      const f = other("Five");
      const g = t(\`Six \${x}\`);
    `;
    assert.deepEqual(
      collectTexts(path.join(src, "sample.tsx"), sample).map((entry) => entry.text),
      ["One {x}", "Two", "Three", "Four"],
    );
    assert.deepEqual(placeholders("{a} {b_1} {a} {not one}"), ["a", "b_1"]);
  });

  it("collects the texts of the source tree", () => {
    assert.ok(texts.length > 0);
    assert.ok(texts.some((entry) => entry.text === "The preview frame packet is truncated."));
  });

  it("has a Simplified Chinese entry for every source text and core text", () => {
    const missing = [];
    for (const entry of texts) {
      if (!Object.hasOwn(catalogue, entry.text)) missing.push(`${entry.where}: ${JSON.stringify(entry.text)}`);
    }
    for (const entry of coreTexts) {
      assert.ok(entry.sentBy.trim().length > 0, `core text without its sender: ${entry.text}`);
      if (!Object.hasOwn(catalogue, entry.text)) missing.push(`core (${entry.sentBy}): ${JSON.stringify(entry.text)}`);
    }
    assert.deepEqual(missing, []);
  });

  it("keeps each entry's placeholders equal to its key's", () => {
    const differing = [];
    for (const [key, value] of Object.entries(catalogue)) {
      if (typeof value !== "string" || value.trim() === "") differing.push(`${JSON.stringify(key)}: empty`);
      else if (placeholders(key).join() !== placeholders(value).join()) {
        differing.push(`${JSON.stringify(key)}: {${placeholders(key)}} against {${placeholders(value)}}`);
      }
    }
    assert.deepEqual(differing, []);
  });
});
