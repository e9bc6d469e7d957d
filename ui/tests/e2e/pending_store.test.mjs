// The pending workflow operations store in the page: with Web Locks, without
// them but inside a window with the invoke bridge (the in-window queue and the
// random-UUID fallback), and without both (refused).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";
import { routeTestPage, watchPolicy } from "./test_page.mjs";

const TIMEOUT = { timeout: 60_000 };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let bridge;
let browser;

before(async () => {
  bridge = await startBridge();
  browser = await startBrowser();
}, TIMEOUT);

after(async () => {
  await browser?.close();
  await bridge?.stop();
});

/** A context whose pages lack Web Locks and crypto.randomUUID, taken away before any script runs. */
async function withoutPlatformFacilities(context) {
  await context.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, "locks", { get: () => undefined, configurable: true });
    Object.defineProperty(Crypto.prototype, "randomUUID", { value: undefined, configurable: true, writable: true });
  });
}

async function open(context, options) {
  const page = await context.newPage();
  await page.goto(await routeTestPage(context, bridge.origin, options));
  await page.waitForFunction(() => window.__pending !== undefined);
  return page;
}

const run = (page, steps) => page.evaluate((s) => window.__pending.run(s), steps);
const raw = (page) => page.evaluate(() => window.__pending.raw());

describe("with Web Locks", () => {
  test("reserves once per Recipe identity under the lock and releases with the key removed", TIMEOUT, async () => {
    const context = await browser.newContext();
    try {
      const violations = await watchPolicy(context);
      const first = await open(context);
      assert.equal(await first.evaluate(() => window.__pending.hasLocks()), true);
      // Two overlapping reservations of one Recipe: the lock lets one of them
      // write, the other finds it and reuses it.
      const answers = (await run(first, [{ op: "reserve" }, { op: "reserve" }])).map((answer) => answer.value);
      assert.equal(answers[0].operationId, answers[1].operationId, "both calls see one pending id");
      assert.deepEqual(answers.map((answer) => answer.reused).sort(), [false, true]);
      assert.match(answers[0].operationId, UUID);
      assert.deepEqual(JSON.parse(await raw(first)), {
        schemaVersion: 2,
        operations: [{ operationId: answers[0].operationId, recipeIdentity: "1:recipe-e2e:1" }],
      });
      // A second window of the origin finds it once local storage has reached
      // it (another renderer sees the write a moment later), and releases it
      // by the id in upper case.
      const second = await open(context);
      await second.waitForFunction((id) => window.__pending.raw()?.includes(id) === true, answers[0].operationId);
      assert.deepEqual(await run(second, [{ op: "find" }]), [{ value: answers[0].operationId }]);
      await run(second, [{ op: "release", id: answers[0].operationId.toUpperCase() }]);
      assert.equal(await raw(second), null);
      await first.waitForFunction(() => window.__pending.raw() === null);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
});

describe("without Web Locks, with the invoke bridge", () => {
  test("queues the calls in the window and makes ids from secure random bytes", TIMEOUT, async () => {
    const context = await browser.newContext();
    try {
      await withoutPlatformFacilities(context);
      const violations = await watchPolicy(context);
      const page = await open(context);
      assert.deepEqual(
        await page.evaluate(() => [window.__pending.hasLocks(), window.__pending.hasRandomUUID(), typeof window.__ORVANEL__?.invoke]),
        [false, false, "function"],
      );
      assert.deepEqual(await page.evaluate(() => window.__pending.order()), {
        log: ["a start", "a end", "b", "c"],
        settled: ["fulfilled", "rejected", "fulfilled"],
      });
      // Three overlapping reservations: none of the read-modify-writes is lost.
      const answers = await run(page, [
        { op: "reserve", revision: 1 },
        { op: "reserve", revision: 2 },
        { op: "reserve", revision: 1 },
      ]);
      const [one, two, again] = answers.map((answer) => answer.value);
      assert.match(one.operationId, UUID);
      assert.match(two.operationId, UUID);
      assert.notEqual(one.operationId, two.operationId);
      assert.deepEqual(again, { operationId: one.operationId, reused: true });
      const stored = JSON.parse(await raw(page));
      assert.deepEqual(
        stored.operations.map((entry) => entry.recipeIdentity),
        ["1:recipe-e2e:1", "1:recipe-e2e:2"],
      );
      await run(page, [
        { op: "release", id: one.operationId },
        { op: "release", id: two.operationId },
      ]);
      assert.equal(await raw(page), null);
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
});

describe("without Web Locks and without the invoke bridge", () => {
  test("refuses to reserve or release, and stores nothing", TIMEOUT, async () => {
    const context = await browser.newContext();
    try {
      await withoutPlatformFacilities(context);
      const violations = await watchPolicy(context);
      const page = await open(context, { withoutShellScript: true });
      assert.equal(await page.evaluate(() => typeof window.__ORVANEL__), "undefined");
      const refusal = "Workflow retry storage cannot be coordinated across browser windows. No physical run was started.";
      assert.deepEqual(await run(page, [{ op: "reserve" }, { op: "release", id: "1b4e28ba-2fa1-41d2-883f-0016d3cca427" }]), [
        { error: refusal },
        { error: refusal },
      ]);
      assert.equal(await raw(page), null);
      assert.deepEqual(await run(page, [{ op: "find" }]), [{ value: null }], "a read needs no lock");
      assert.deepEqual(violations, []);
    } finally {
      await context.close();
    }
  });
});
