// The page under the shell's policy, and the injected API against the core
// behind the loopback test bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";

let bridge;
let browser;
let context;
let page;
const violations = [];

async function watchPolicy(target, into) {
  await target.exposeFunction("__reportViolation", (v) => into.push(v));
  await target.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__reportViolation({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }),
    );
  });
}

before(async () => {
  bridge = await startBridge();
  browser = await startBrowser();
  // The API tests run on the bridge's page with its module script held back,
  // so only the shell's script runs there and no preview pull moves the core.
  context = await browser.newContext();
  await watchPolicy(context, violations);
  await context.route("**/assets/index-*.js", (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript", body: "" }),
  );
  page = await context.newPage();
  const response = await page.goto(`${bridge.origin}/index.html`);
  assert.equal(response.status(), 200);
  assert.match(
    response.headers()["content-security-policy"],
    new RegExp(
      "^default-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; img-src 'self' blob: data:; " +
        `style-src 'self' 'unsafe-inline'; connect-src ${bridge.origin.replace(/\./g, "\\.")}$`,
    ),
  );
  await page.waitForFunction(() => window.__ORVANEL__ !== undefined);
});

after(async () => {
  await browser?.close();
  const stopped = await bridge?.stop();
  assert.deepEqual(stopped, { code: 0, signal: null });
});

const invoke = (name, args) =>
  page.evaluate(
    async ([n, a]) => {
      try {
        const value = await window.__ORVANEL__.invoke(n, a);
        return { resolved: value };
      } catch (error) {
        if (error instanceof Error) return { error: error.message };
        return { rejected: error };
      }
    },
    [name, args],
  );

describe("the page", () => {
  test("boots the front end under the policy while it pulls frames", async () => {
    const studio = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-US" });
    const seen = [];
    await watchPolicy(studio, seen);
    try {
      const shown = await studio.newPage();
      await shown.goto(`${bridge.origin}/index.html`);
      await shown.waitForSelector("[data-testid=studio-shell]", { timeout: 20000 });
      await shown.waitForFunction(
        () => Number(document.querySelector("[data-testid=frame-count]")?.textContent ?? "0") >= 2,
        null,
        { timeout: 20000 },
      );
      const state = await shown.evaluate(() => ({
        title: document.title,
        lang: document.documentElement.lang,
        textSize: document.documentElement.dataset.uiTextSize,
        version: document.querySelector("[data-testid=app-version]")?.textContent,
        background: getComputedStyle(document.documentElement).getPropertyValue("--bg").trim(),
        bodyBackground: getComputedStyle(document.body).backgroundColor,
      }));
      assert.deepEqual(state, {
        title: "ORVANEL Studio",
        lang: "en",
        textSize: "standard",
        version: "ORVANEL Studio v1.0.4",
        background: "#080d11",
        bodyBackground: "rgb(8, 13, 17)",
      });
      assert.deepEqual(seen, []);
    } finally {
      await studio.close();
    }
  });

  test("keeps the shell's API frozen", async () => {
    const api = await page.evaluate(() => {
      const a = window.__ORVANEL__;
      const replaced = (() => {
        try {
          window.__ORVANEL__ = {};
        } catch {}
        return window.__ORVANEL__ === a;
      })();
      return { frozen: Object.isFrozen(a), keys: Object.keys(a).sort(), replaced };
    });
    assert.deepEqual(api, { frozen: true, keys: ["invoke", "openFileDialog"], replaced: true });
  });

  test("blocks an inline script other than the shell's and loads a data: image", async () => {
    const outcome = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__foreign = true;";
      document.body.append(script);
      const img = new Image();
      const loaded = new Promise((resolve) => {
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(-1);
      });
      img.src =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      return { foreign: window.__foreign === true, width: await loaded };
    });
    assert.deepEqual(outcome, { foreign: false, width: 1 });
    await page.waitForFunction(() => true);
    assert.ok(violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"), JSON.stringify(violations));
  });
});

describe("invoke", () => {
  test("resolves with the parsed JSON of the core", async () => {
    assert.deepEqual(await invoke("get_system_status"), {
      resolved: {
        appVersion: "1.0.4",
        frameSource: "synthetic",
        frameWidth: 1280,
        frameHeight: 720,
        targetFps: 12,
        transport: "binary-ipc",
      },
    });
  });

  test("resolves a preview frame with an ArrayBuffer", async () => {
    const frame = await page.evaluate(async () => {
      const buffer = await window.__ORVANEL__.invoke("get_preview_frame");
      if (!(buffer instanceof ArrayBuffer)) return null;
      const bytes = new Uint8Array(buffer);
      return {
        magic: String.fromCharCode(...bytes.slice(0, 8)),
        id: String.fromCharCode(...bytes.slice(8, 40)),
        jpeg: [bytes[40], bytes[41]],
      };
    });
    assert.ok(frame, "an ArrayBuffer");
    assert.equal(frame.magic, "ORVXPF01");
    assert.match(frame.id, /^[0-9a-f]{32}$/);
    assert.deepEqual(frame.jpeg, [0xff, 0xd8]);
  });

  test("rejects with the AppError object of the core", async () => {
    // Earlier tests pulled frames: the sequence is read first.
    const paused = await invoke("set_preview_running", { running: false });
    const lastSequence = paused.resolved?.lastSequence;
    assert.ok(Number.isInteger(lastSequence) && lastSequence >= 1, JSON.stringify(paused));
    assert.deepEqual(paused, { resolved: { running: false, lastSequence } });
    assert.deepEqual(await invoke("get_preview_frame"), {
      rejected: {
        code: "preview_stopped",
        message: "Preview is stopped. Start it before requesting a frame.",
        recoverable: true,
      },
    });
    assert.deepEqual(await invoke("set_preview_running", { running: true }), {
      resolved: { running: true, lastSequence },
    });
  });

  test("rejects with the shell's text", async () => {
    const cases = [
      ["get_system_statu", {}, "Command get_system_statu not found"],
      ["Get_system_status", undefined, "Command Get_system_status not found"],
      ["get_system_status ", null, "Command get_system_status  not found"],
      ["a/b%2F", {}, "Command a/b%2F not found"],
      ["plugin:dialog|message", { message: "hi" }, "Command plugin:dialog|message not found"],
      [
        "run_auto_measurement",
        { request: 7 },
        "invalid args `request` for command `run_auto_measurement`: ",
      ],
      [
        "run_auto_measurement",
        {},
        "invalid args `request` for command `run_auto_measurement`: command run_auto_measurement missing required key request",
      ],
      ["plugin:dialog|open", { multiple: true }, ""],
    ];
    for (const [name, args, text] of cases) {
      const outcome = await invoke(name, args);
      assert.equal(typeof outcome.rejected, "string", `${name}: ${JSON.stringify(outcome)}`);
      assert.ok(outcome.rejected.startsWith(text), `${name}: ${outcome.rejected}`);
      if (text.endsWith("found") || text.endsWith("key request")) assert.equal(outcome.rejected, text);
    }
  });

  test("rejects with an Error for another status or a failed request, and reads bytes", async () => {
    await page.route("**/ipc/held_500", (route) => route.fulfill({ status: 500, body: "boom" }));
    await page.route("**/ipc/dropped", (route) => route.abort("connectionreset"));
    await page.route("**/ipc/not_json", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: "{" }),
    );
    await page.route("**/ipc/frame", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/octet-stream",
        headers: { "Cache-Control": "no-store" },
        body: Buffer.from([1, 2, 250]),
      }),
    );
    assert.match((await invoke("held_500")).error, /status 500/);
    assert.match((await invoke("dropped")).error, /could not be sent/);
    assert.match((await invoke("not_json")).error, /not JSON/);
    const bytes = await page.evaluate(async () => {
      const buffer = await window.__ORVANEL__.invoke("frame");
      return buffer instanceof ArrayBuffer ? [...new Uint8Array(buffer)] : null;
    });
    assert.deepEqual(bytes, [1, 2, 250]);
    await page.unrouteAll();
  });
});

describe("openFileDialog", () => {
  test("resolves the queued answers in order, then null, and the bridge records each call", async () => {
    await bridge.control("dialog-answers", { method: "POST", body: JSON.stringify("/tmp/a recipe.json") });
    await bridge.control("dialog-answers", { method: "POST", body: "null" });
    const options = { defaultPath: "/tmp", filters: [{ name: "Recipe", extensions: ["json"] }] };
    const answers = await page.evaluate(async (o) => {
      const api = window.__ORVANEL__;
      return [await api.openFileDialog(o), await api.openFileDialog(o), await api.openFileDialog({})];
    }, options);
    assert.deepEqual(answers, ["/tmp/a recipe.json", null, null]);
    assert.deepEqual(await bridge.control("dialog-calls"), [
      options,
      options,
      { defaultPath: null, filters: [] },
    ]);
    assert.deepEqual(await bridge.control("open-calls"), []);
  });
});
