// The browser harness of the studio: opening the real front end served by a
// bridge in a fresh chromium context, the request log of every command,
// holding, failing or replacing one command's answer, texts from the page's
// own catalogue, the page's own frame geometry, and screenshots.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "esbuild";
import { startBridge, startBrowser } from "./bridge.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ARTIFACTS = process.env.ORVANEL_UI_ARTIFACTS ?? path.join(ui, "..", "build", "ui", "test-artifacts", "ui");
export const LOCALES = ["en", "zh-CN"];
export const VIEWPORT = { width: 1920, height: 1080 };
const SEED_PATH = "/__harness/seed";

// ---------------------------------------------------------------------------
// The modules the harness shares with the page, bundled once per run.

let shared = null;

/** `translate`, `catalogue` and `fitFrameRect` of the page's own sources. */
export async function pageModules() {
  if (!shared) {
    shared = (async () => {
      const out = await mkdtemp(path.join(tmpdir(), "orvanel-harness-"));
      const file = path.join(out, "shared.mjs");
      try {
        await build({
          absWorkingDir: ui,
          stdin: {
            contents: [
              'export { translate } from "./src/i18n/locale";',
              'export { catalogue } from "./src/i18n/catalogue";',
              'export { fitFrameRect } from "./src/preview/geometry";',
            ].join("\n"),
            resolveDir: ui,
            loader: "ts",
          },
          bundle: true,
          platform: "node",
          format: "esm",
          outfile: file,
          logLevel: "warning",
        });
        return await import(pathToFileURL(file).href);
      } finally {
        await rm(out, { recursive: true, force: true });
      }
    })();
  }
  return shared;
}

/** The text the page shows for `source` in `locale`. */
export async function expectText(locale, source, values) {
  const { translate } = await pageModules();
  return translate(locale, source, values);
}

// ---------------------------------------------------------------------------
// Answers in the shell's encoding.

export function jsonAnswer(value) {
  return { status: 200, contentType: "application/json", headers: { "Cache-Control": "no-store" }, body: JSON.stringify(value) };
}

export function appErrorAnswer(error) {
  return {
    status: 200,
    contentType: "application/json",
    headers: { "Cache-Control": "no-store", "X-Orvanel-Error": "app" },
    body: JSON.stringify(error),
  };
}

export function shellTextAnswer(text) {
  return {
    status: 200,
    contentType: "text/plain; charset=utf-8",
    headers: { "Cache-Control": "no-store", "X-Orvanel-Error": "shell" },
    body: text,
  };
}

// ---------------------------------------------------------------------------
// Opening the studio.

/**
 * Opens the studio in a new context. `locale` is the browser's preferred
 * language (the context's locale); `storage` entries are written into the
 * origin's local storage before the first load only; `beforeLoad(session)`
 * runs once the context exists (to hold or replace commands before boot).
 */
export async function openStudio(
  browser,
  bridge,
  { locale = "en", viewport = VIEWPORT, deviceScaleFactor = 1, storage, beforeLoad, waitForShell = true } = {},
) {
  const context = await browser.newContext({ viewport, deviceScaleFactor, locale: locale === "en" ? "en-US" : locale });
  const session = {
    bridge,
    context,
    page: null,
    locale,
    console: [],
    violations: [],
    requests: [],
  };
  await context.exposeFunction("__reportViolation", (v) => session.violations.push(v));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__reportViolation({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }),
    );
  });
  logRequests(session);
  if (storage) await seedStorage(context, bridge.origin, storage);
  const page = await context.newPage();
  session.page = page;
  page.on("console", (message) => session.console.push(`[${message.type()}] ${message.text()}`));
  page.on("pageerror", (error) => session.console.push(`[pageerror] ${error.message}`));
  if (beforeLoad) await beforeLoad(session);
  await page.goto(`${bridge.origin}/index.html`);
  if (waitForShell) await waitForStudioShell(page);
  return session;
}

async function seedStorage(context, origin, entries) {
  await context.route(`${origin}${SEED_PATH}`, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>seed</title>" }),
  );
  const page = await context.newPage();
  await page.goto(`${origin}${SEED_PATH}`);
  await page.evaluate((pairs) => {
    for (const [key, value] of Object.entries(pairs)) localStorage.setItem(key, value);
  }, entries);
  await page.close();
  await context.unroute(`${origin}${SEED_PATH}`);
}

export async function waitForStudioShell(page, timeout = 20_000) {
  await page.waitForSelector("[data-testid=studio-shell]", { timeout });
}

export async function closeStudio(session) {
  await session.context.close();
}

/**
 * Opens the studio, runs the test's body (keeping its artifacts when it
 * fails), checks that the page met no policy violation, and closes it.
 */
export async function withOpenStudio(browser, bridge, test, options, body) {
  const session = await openStudio(browser, bridge, options);
  try {
    await keepArtifactsOnFailure(session, test, "run", () => body(session));
    assert.deepEqual(session.violations, [], "no policy violation");
  } finally {
    await closeStudio(session);
  }
}

// ---------------------------------------------------------------------------
// The request log: every /ipc/<name> with its name, body, time and answer.

function commandName(url) {
  const at = url.indexOf("/ipc/");
  return decodeURIComponent(url.slice(at + 5).split("?")[0]);
}

function logRequests(session) {
  const started = Date.now();
  const entries = new Map();
  session.context.on("request", (request) => {
    if (!request.url().includes("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(request.postData() ?? "null");
    } catch {
      args = request.postData();
    }
    const entry = { name: commandName(request.url()), args, at: Date.now() - started, answer: null };
    entries.set(request, entry);
    session.requests.push(entry);
  });
  session.context.on("requestfinished", async (request) => {
    const entry = entries.get(request);
    if (!entry) return;
    const response = await request.response().catch(() => null);
    if (!response) return;
    const headers = response.headers();
    const answer = { status: response.status(), error: headers["x-orvanel-error"] ?? null, body: null };
    try {
      const type = headers["content-type"] ?? "";
      if (type.startsWith("application/octet-stream")) answer.body = { bytes: (await response.body()).length };
      else if (type.startsWith("application/json")) answer.body = JSON.parse(await response.text());
      else answer.body = await response.text();
    } catch {
      answer.body = null;
    }
    entry.answer = answer;
  });
  session.context.on("requestfailed", (request) => {
    const entry = entries.get(request);
    if (entry) entry.answer = { failed: request.failure()?.errorText ?? "failed" };
  });
}

/** The logged requests of one command. */
export function requestsOf(session, name) {
  return session.requests.filter((entry) => entry.name === name);
}

// ---------------------------------------------------------------------------
// Holding, failing and replacing one command's answer.

/**
 * Holds the answers of `name`: each request reaches the real core at once
 * (route.fetch), and its answer waits until the test releases, aborts or
 * replaces it. `held()` is the number waiting.
 */
export async function holdCommand(session, name) {
  const waiting = [];
  const pattern = `${session.bridge.origin}/ipc/${encodeURIComponent(name)}`;
  const handler = async (route) => {
    const fetched = route.fetch().then(
      (response) => ({ response }),
      (error) => ({ error }),
    );
    waiting.push({ route, fetched });
  };
  await session.context.route(pattern, handler);
  const take = async (count) => {
    await waitUntil(() => waiting.length >= 1, `a held ${name} request`);
    return waiting.splice(0, count ?? waiting.length);
  };
  return {
    held: () => waiting.length,
    waitForRequest: () => waitUntil(() => waiting.length >= 1, `a held ${name} request`),
    async release(count) {
      for (const { route, fetched } of await take(count)) {
        const { response, error } = await fetched;
        if (error) await route.abort("failed").catch(() => {});
        else await route.fulfill({ response }).catch(() => {});
      }
    },
    async abort(count) {
      for (const { route } of await take(count)) await route.abort("connectionreset").catch(() => {});
    },
    async fulfill(answer, count) {
      for (const { route } of await take(count)) await route.fulfill(answer).catch(() => {});
    },
    /** Stops holding; later requests go through untouched. */
    async stop() {
      await session.context.unroute(pattern, handler);
    },
  };
}

/** Answers every request of `name` with `answer(requestBody)` in place of the core. */
export async function replaceCommand(session, name, answer) {
  const pattern = `${session.bridge.origin}/ipc/${encodeURIComponent(name)}`;
  const handler = (route) => {
    let body = null;
    try {
      body = JSON.parse(route.request().postData() ?? "null");
    } catch {}
    return route.fulfill(typeof answer === "function" ? answer(body) : answer);
  };
  await session.context.route(pattern, handler);
  return { stop: () => session.context.unroute(pattern, handler) };
}

export async function waitUntil(condition, what, timeout = 20_000) {
  const until = Date.now() + timeout;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// ---------------------------------------------------------------------------
// Reading the page.

/** Goes to a workspace through the rail, by its accessible name. */
export async function gotoWorkspace(session, accessibleName) {
  const name = await expectText(session.locale, accessibleName);
  await session.page.getByRole("button", { name, exact: true }).click();
}

/** The footer's FRAME count. */
export async function frameCount(page) {
  return Number(await page.textContent("[data-testid=frame-count]"));
}

/** Waits until the footer's FRAME count reaches `count`. */
export async function waitForFrameCount(page, count, timeout = 20_000) {
  await page.waitForFunction(
    (n) => Number(document.querySelector("[data-testid=frame-count]")?.textContent ?? "0") >= n,
    count,
    { timeout },
  );
}

/** Waits until `count` get_preview_frame requests have been answered with a frame. */
export async function waitForAnsweredFrames(session, count, timeout = 20_000) {
  await waitUntil(
    () => requestsOf(session, "get_preview_frame").filter((entry) => entry.answer?.body?.bytes > 0).length >= count,
    `${count} answered frames`,
    timeout,
  );
}

/** Where a frame rectangle lies on the page, by the page's own geometry. */
export async function frameRectOnPage(page, frameSize, rect) {
  const { fitFrameRect } = await pageModules();
  const box = await page.locator("canvas").first().boundingBox();
  assert.ok(box, "the preview canvas is on the page");
  const fit = fitFrameRect({ width: box.width, height: box.height }, frameSize);
  const scale = fit.width / frameSize.width;
  return {
    x: box.x + fit.x + rect.x * scale,
    y: box.y + fit.y + rect.y * scale,
    width: rect.width * scale,
    height: rect.height * scale,
  };
}

/**
 * The visible texts of the page (text nodes and the values of labelled
 * controls) that are English catalogue keys with another Chinese text: in
 * zh-CN each of them is a text left untranslated.
 */
export async function untranslatedTexts(page) {
  const { catalogue } = await pageModules();
  const shown = await page.evaluate(() => {
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const element = node.parentElement;
      if (!text || !element) continue;
      const style = getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden" || element.closest("[hidden]")) continue;
      if (element.getClientRects().length === 0) continue;
      texts.push(text);
    }
    for (const element of document.querySelectorAll("[aria-label]")) texts.push(element.getAttribute("aria-label").trim());
    return texts;
  });
  return [...new Set(shown.filter((text) => text in catalogue && catalogue[text] !== text))];
}

// ---------------------------------------------------------------------------
// Screenshots and failure artifacts.

const written = [];

/** Writes <artifacts>/<test>/<step>.<locale>.png. */
export async function screenshot(session, test, step) {
  const folder = path.join(ARTIFACTS, test);
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, `${step}.${session.locale}.png`);
  await session.page.screenshot({ path: file });
  written.push(file);
  return file;
}

/**
 * Runs a test body; when it fails, keeps the page's screenshot, its console
 * log, the request log and the bridge's standard error beside the other
 * artifacts of the test before the failure goes on.
 */
export async function keepArtifactsOnFailure(session, test, step, body) {
  try {
    return await body();
  } catch (error) {
    const folder = path.join(ARTIFACTS, test);
    await mkdir(folder, { recursive: true });
    const base = path.join(folder, `${step}.${session.locale}.failed`);
    await session.page?.screenshot({ path: `${base}.png` }).catch(() => {});
    await writeFile(`${base}.console.txt`, session.console.join("\n") + "\n");
    await writeFile(`${base}.requests.json`, JSON.stringify(session.requests, null, 2) + "\n");
    await writeFile(`${base}.bridge-stderr.txt`, session.bridge.stderr());
    written.push(`${base}.png`);
    throw error;
  }
}

/** Prints the screenshots this run wrote. */
export function listScreenshots() {
  if (written.length === 0) return;
  process.stdout.write(`# screenshots:\n${written.map((file) => `#   ${file}`).join("\n")}\n`);
}

// ---------------------------------------------------------------------------
// The bridge's folders.

/** Reads a file under the bridge's root (`data/...` or `Pictures/...`). */
export async function readBridgeFile(bridge, relative) {
  return readFile(path.join(bridge.root, relative));
}

/** Lists a folder under the bridge's root; an absent folder is empty. */
export async function listBridgeFolder(bridge, relative) {
  try {
    return (await readdir(path.join(bridge.root, relative))).sort();
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

// ---------------------------------------------------------------------------
// The painted picture.

/** The grey level (mean of R, G and B) the preview canvas shows at each frame point. */
export async function framePixelGreys(page, frameSize, points) {
  const canvas = await page.locator("canvas").first().boundingBox();
  assert.ok(canvas, "the preview canvas is on the page");
  const spots = [];
  for (const point of points) {
    const at = await frameRectOnPage(page, frameSize, { x: point.x, y: point.y, width: 0, height: 0 });
    spots.push({ x: at.x - canvas.x, y: at.y - canvas.y });
  }
  return page.locator("canvas").first().evaluate((element, wanted) => {
    const ratio = element.width / element.getBoundingClientRect().width;
    const context = element.getContext("2d");
    return wanted.map(({ x, y }) => {
      const [r, g, b] = context.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
      return Math.round((r + g + b) / 3);
    });
  }, spots);
}

// ---------------------------------------------------------------------------
// Pointer and tool helpers of the measuring workspaces.

/** Clicks the page where the preview shows the given frame point. */
export async function clickFramePoint(page, frameSize, point) {
  const box = await frameRectOnPage(page, frameSize, { x: point.x, y: point.y, width: 0, height: 0 });
  await page.mouse.click(box.x, box.y);
}

/** The answers of the command so far, once `count` of them are in. */
export async function answersOf(session, name, count) {
  await waitUntil(() => requestsOf(session, name).filter((entry) => entry.answer).length >= count, `${count} ${name} answers`);
  return requestsOf(session, name).map((entry) => entry.answer);
}

/** Chooses a Measure tool by its button's accessible name. */
export async function chooseTool(session, tool) {
  const t = (source, values) => expectText(session.locale, source, values);
  await session.page.getByRole("button", { name: await t("{tool} tool", { tool: await t(tool) }), exact: true }).click();
}

/** Drags over a frame rectangle on the preview, through its middle. */
export async function dragFrameRect(page, frameSize, rect) {
  const box = await frameRectOnPage(page, frameSize, rect);
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.move(box.x + box.width, box.y + box.height, { steps: 4 });
  await page.mouse.up();
}

// ---------------------------------------------------------------------------
// A test file's browser and bridges.

/**
 * One camera at 1280 × 720 for the bridge's scripted camera. Its picture has a
 * moving band in rows 0–89 and, from row 106 down, a static grid, a mid-grey
 * (128) patch at x 128–512, y 360–540, a dark (24) patch at x 704–1088,
 * y 360–540 and a bright bar (235) at x 128–1152, y 576–648.
 */
export const PATTERN_CAMERA = {
  cameras: [{ id: "/dev/video4", name: "Pattern camera", description: "USB" }],
  formats: [{ width: 1280, height: 720, fps: 30, sourceFormat: "MJPEG" }],
  frameSizeFollowsRequest: true,
};

/**
 * Starts chromium and one bridge per entry of `bridges` (the options
 * `startBridge` takes) before the file's tests, hands them to `started`, and
 * closes them all after the tests: every bridge must end with status 0, and
 * the screenshots taken are listed.
 */
export function studioFixture(timeout, bridges, started) {
  let browser;
  let running = [];
  before(async () => {
    [browser, ...running] = await Promise.all([startBrowser(), ...bridges.map((options) => startBridge(options))]);
    started(browser, running);
  }, timeout);
  after(async () => {
    await browser?.close();
    for (const bridge of running) assert.deepEqual(await bridge.stop(), { code: 0, signal: null });
    listScreenshots();
  });
}

// ---------------------------------------------------------------------------
// Waiting for a line of text.

export const byTestId = (session, id) => session.page.locator(`[data-testid=${id}]`);

/** Waits until the element's trimmed text equals `expected` (a string) or matches it (a RegExp); a time-out names what it read. */
export async function waitForTestIdText(session, id, expected) {
  const reads = (value) => (expected instanceof RegExp ? expected.test(value) : value === expected);
  await waitUntil(async () => reads((await byTestId(session, id).innerText()).trim()), `${id} to read ${expected}`).catch(async (error) => {
    throw new Error(`${error.message}; it reads ${JSON.stringify(await byTestId(session, id).innerText())}`);
  });
}
