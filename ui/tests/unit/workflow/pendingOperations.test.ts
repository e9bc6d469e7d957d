import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  CREATE_FAILED,
  createPendingWorkflowStore,
  isOperationId,
  LEGACY_PENDING_OPERATION_KEY,
  LEGACY_STATE_INVALID,
  PENDING_OPERATIONS_KEY,
  PERSIST_FAILED,
  SECURE_RANDOM_UNAVAILABLE,
  STATE_INVALID,
  STORAGE_UNAVAILABLE,
  UNCOORDINATED_WINDOWS,
  VERIFY_FAILED,
  VERIFY_REMOVAL_FAILED,
  WORKFLOW_OPERATIONS_LOCK,
  type LockManagerLike,
  type PendingStoreEnvironment,
} from "../../../src/workflow/pendingOperations";

type Call = `${"get" | "set" | "remove"}:${string}`;

/** A storage that records its calls, can throw at chosen calls and can lie on reads. */
class FakeStorage {
  data = new Map<string, string>();
  calls: Call[] = [];
  throwAt = new Set<number>();
  /** Answers a read in place of the stored value once anything was written. */
  lie: ((key: string, stored: string | null) => string | null) | null = null;
  private written = false;

  constructor(entries: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(entries)) this.data.set(key, value);
  }
  private step(call: Call) {
    this.calls.push(call);
    if (this.throwAt.has(this.calls.length - 1)) throw new Error("QuotaExceededError");
  }
  getItem(key: string): string | null {
    this.step(`get:${key}`);
    const stored = this.data.get(key) ?? null;
    return this.written && this.lie ? this.lie(key, stored) : stored;
  }
  setItem(key: string, value: string): void {
    this.step(`set:${key}`);
    this.written = true;
    this.data.set(key, value);
  }
  removeItem(key: string): void {
    this.step(`remove:${key}`);
    this.written = true;
    this.data.delete(key);
  }
}

const ID_A = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const ID_B = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
const ID_C = "c9bf9e57-1685-4c89-bafb-ff5af830be8a";
const recipe = (revision = 1, recipeId = "recipe-1") => ({ schemaVersion: 1, recipeId, revision });
const record = (...operations: Array<{ operationId: string; recipeIdentity: string }>) =>
  JSON.stringify({ schemaVersion: 2, operations });

function environment(storage: FakeStorage | null, overrides: Partial<PendingStoreEnvironment> = {}) {
  const ids = [ID_C, ID_B, ID_A];
  const env: PendingStoreEnvironment = {
    storage: () => storage,
    locks: () => null,
    inBrowserWindow: () => false,
    invokePresent: () => false,
    randomUUID: () => () => ids.shift() ?? "00000000-0000-4000-8000-000000000000",
    getRandomValues: () => null,
    ...overrides,
  };
  return createPendingWorkflowStore(env);
}

function stored(storage: FakeStorage) {
  const text = storage.data.get(PENDING_OPERATIONS_KEY);
  return text === undefined ? undefined : (JSON.parse(text) as unknown);
}

describe("operation ids", () => {
  const cases: Array<[string, boolean]> = [
    [ID_A, true],
    [ID_A.toUpperCase(), true],
    ["1b4e28ba-2fa1-01d2-883f-0016d3cca427", false],
    ["1b4e28ba-2fa1-91d2-883f-0016d3cca427", false],
    ["1b4e28ba-2fa1-81d2-b83f-0016d3cca427", true],
    ["1b4e28ba-2fa1-41d2-c83f-0016d3cca427", false],
    ["1b4e28ba-2fa1-41d2-783f-0016d3cca427", false],
    ["1b4e28ba2fa141d2883f0016d3cca427", false],
    [`{${ID_A}}`, false],
    [` ${ID_A}`, false],
    ["1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false],
  ];
  for (const [text, expected] of cases) {
    it(`${text} is ${expected ? "" : "not "}an operation id`, () => assert.equal(isOperationId(text), expected));
  }

  it("takes the platform UUID in lower case", () => {
    const store = environment(new FakeStorage(), { randomUUID: () => () => ID_A.toUpperCase() });
    assert.equal(store.newOperationId(), ID_A);
  });
  const fallback: Array<[number, string]> = [
    [0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"],
    [0x00, "00000000-0000-4000-8000-000000000000"],
    [0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"],
  ];
  for (const [fill, expected] of fallback) {
    it(`sets the version and variant bits over random bytes 0x${fill.toString(16)}`, () => {
      const store = environment(new FakeStorage(), {
        randomUUID: () => null,
        getRandomValues: () => (bytes) => bytes.fill(fill),
      });
      const id = store.newOperationId();
      assert.equal(id, expected);
      assert.ok(isOperationId(id));
    });
  }
  it("refuses without a secure random source", () => {
    const store = environment(new FakeStorage(), { randomUUID: () => null, getRandomValues: () => null });
    assert.throws(() => store.newOperationId(), { message: SECURE_RANDOM_UNAVAILABLE });
  });
  it("refuses to reserve an id that is not an operation id", async () => {
    const storage = new FakeStorage();
    const store = environment(storage, { randomUUID: () => () => "not-a-uuid" });
    await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: CREATE_FAILED });
    assert.equal(storage.data.size, 0);
  });
});

describe("reserving and releasing", () => {
  it("reserves a new id once per Recipe identity and reuses it", async () => {
    const storage = new FakeStorage();
    const store = environment(storage);
    assert.deepEqual(await store.reserveWorkflowOperation(recipe(1)), { operationId: ID_C, reused: false });
    assert.deepEqual(await store.reserveWorkflowOperation(recipe(1)), { operationId: ID_C, reused: true });
    assert.deepEqual(await store.reserveWorkflowOperation(recipe(2)), { operationId: ID_B, reused: false });
    assert.deepEqual(stored(storage), {
      schemaVersion: 2,
      operations: [
        { operationId: ID_C, recipeIdentity: "1:recipe-1:1" },
        { operationId: ID_B, recipeIdentity: "1:recipe-1:2" },
      ],
    });
    assert.equal(store.findPendingWorkflowOperation(recipe(2)), ID_B);
    assert.equal(store.findPendingWorkflowOperation(recipe(3)), undefined);
  });

  it("releases by id in either case and removes the key with the last entry", async () => {
    const storage = new FakeStorage({
      [PENDING_OPERATIONS_KEY]: record(
        { operationId: ID_A.toUpperCase(), recipeIdentity: "1:r:1" },
        { operationId: ID_B, recipeIdentity: "1:r:2" },
      ),
    });
    const store = environment(storage);
    assert.equal(store.findPendingWorkflowOperation({ schemaVersion: 1, recipeId: "r", revision: 1 }), ID_A);
    await store.releaseWorkflowOperation(ID_A);
    assert.deepEqual(stored(storage), { schemaVersion: 2, operations: [{ operationId: ID_B, recipeIdentity: "1:r:2" }] });
    await store.releaseWorkflowOperation(ID_B.toUpperCase());
    assert.equal(storage.data.has(PENDING_OPERATIONS_KEY), false);
    assert.ok(storage.calls.includes(`remove:${PENDING_OPERATIONS_KEY}`));
  });

  it("changes nothing when releasing an unknown id", async () => {
    const text = record({ operationId: ID_A, recipeIdentity: "1:r:1" });
    const storage = new FakeStorage({ [PENDING_OPERATIONS_KEY]: text });
    await environment(storage).releaseWorkflowOperation(ID_C);
    assert.equal(storage.data.get(PENDING_OPERATIONS_KEY), text);
    assert.deepEqual(storage.calls, [`get:${PENDING_OPERATIONS_KEY}`]);
    const empty = new FakeStorage();
    await environment(empty).releaseWorkflowOperation(ID_C);
    assert.equal(empty.data.size, 0);
  });
});

describe("legacy entry", () => {
  const legacy = JSON.stringify({ operationId: ID_A.toUpperCase(), recipeIdentity: "1:recipe-1:1" });

  it("is migrated on the first read and then reused", async () => {
    const storage = new FakeStorage({ [LEGACY_PENDING_OPERATION_KEY]: legacy });
    const store = environment(storage);
    assert.equal(store.findPendingWorkflowOperation(recipe(1)), ID_A);
    assert.equal(storage.data.has(LEGACY_PENDING_OPERATION_KEY), false);
    assert.deepEqual(stored(storage), { schemaVersion: 2, operations: [{ operationId: ID_A, recipeIdentity: "1:recipe-1:1" }] });
    assert.deepEqual(await store.reserveWorkflowOperation(recipe(1)), { operationId: ID_A, reused: true });
  });

  it("is ignored once the list key exists", () => {
    const storage = new FakeStorage({
      [PENDING_OPERATIONS_KEY]: record({ operationId: ID_B, recipeIdentity: "1:recipe-1:2" }),
      [LEGACY_PENDING_OPERATION_KEY]: legacy,
    });
    assert.equal(environment(storage).findPendingWorkflowOperation(recipe(1)), undefined);
    assert.ok(storage.data.has(LEGACY_PENDING_OPERATION_KEY));
  });

  it("stays migrated when its removal fails", async () => {
    const storage = new FakeStorage({ [LEGACY_PENDING_OPERATION_KEY]: legacy });
    storage.throwAt.add(3); // get list, get legacy, set list, remove legacy
    const store = environment(storage);
    assert.deepEqual(await store.reserveWorkflowOperation(recipe(1)), { operationId: ID_A, reused: true });
    assert.equal(storage.calls[3], `remove:${LEGACY_PENDING_OPERATION_KEY}`);
  });

  const faults: Array<[string, string]> = [
    ["not JSON", "{"],
    ["null", "null"],
    ["an array", JSON.stringify([ID_A, "1:r:1"])],
    ["no id", JSON.stringify({ recipeIdentity: "1:r:1" })],
    ["a bad id", JSON.stringify({ operationId: "abc", recipeIdentity: "1:r:1" })],
    ["an empty identity", JSON.stringify({ operationId: ID_A, recipeIdentity: "" })],
    ["an identity that is not text", JSON.stringify({ operationId: ID_A, recipeIdentity: 7 })],
  ];
  for (const [name, text] of faults) {
    it(`with ${name} fails every reservation`, async () => {
      const storage = new FakeStorage({ [LEGACY_PENDING_OPERATION_KEY]: text });
      const store = environment(storage);
      await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: LEGACY_STATE_INVALID });
      assert.throws(() => store.findPendingWorkflowOperation(recipe()), { message: LEGACY_STATE_INVALID });
      assert.equal(storage.data.has(PENDING_OPERATIONS_KEY), false);
    });
  }
});

describe("stored record validation", () => {
  const entry = (operationId: string, recipeIdentity: string) => ({ operationId, recipeIdentity });
  const faults: Array<[string, string]> = [
    ["not JSON", "not json"],
    ["null", "null"],
    ["an array", "[]"],
    ["schemaVersion 1", JSON.stringify({ schemaVersion: 1, operations: [] })],
    ["schemaVersion as text", JSON.stringify({ schemaVersion: "2", operations: [] })],
    ["no operations", JSON.stringify({ schemaVersion: 2 })],
    ["operations as an object", JSON.stringify({ schemaVersion: 2, operations: {} })],
    ["an entry that is not an object", record(ID_A as never)],
    ["an id of version 0", record(entry("1b4e28ba-2fa1-01d2-883f-0016d3cca427", "1:r:1"))],
    ["an id of variant c", record(entry("1b4e28ba-2fa1-41d2-c83f-0016d3cca427", "1:r:1"))],
    ["an empty identity", record(entry(ID_A, ""))],
    ["a missing identity", JSON.stringify({ schemaVersion: 2, operations: [{ operationId: ID_A }] })],
    ["two entries of one identity", record(entry(ID_A, "1:r:1"), entry(ID_B, "1:r:1"))],
    ["one id twice in two cases", record(entry(ID_A, "1:r:1"), entry(ID_A.toUpperCase(), "1:r:2"))],
  ];
  for (const [name, text] of faults) {
    it(`${name} makes reserve and find fail, and release fail its verification`, async () => {
      const storage = new FakeStorage({ [PENDING_OPERATIONS_KEY]: text });
      const store = environment(storage);
      await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: STATE_INVALID });
      await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: STATE_INVALID });
      assert.throws(() => store.findPendingWorkflowOperation(recipe()), { message: STATE_INVALID });
      await assert.rejects(store.releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
      assert.equal(storage.data.get(PENDING_OPERATIONS_KEY), text, "the record is left for reconciliation");
    });
  }
});

describe("storage failures", () => {
  // Each case makes one storage call throw (by its position) and names the message.
  const reserveEmpty: Array<[number, Call, string]> = [
    [0, `get:${PENDING_OPERATIONS_KEY}`, STORAGE_UNAVAILABLE],
    [1, `get:${LEGACY_PENDING_OPERATION_KEY}`, STORAGE_UNAVAILABLE],
    [2, `set:${PENDING_OPERATIONS_KEY}`, PERSIST_FAILED],
    [3, `get:${PENDING_OPERATIONS_KEY}`, VERIFY_FAILED],
  ];
  for (const [at, call, message] of reserveEmpty) {
    it(`reserve on an empty store, call ${at} (${call}) throwing: ${message}`, async () => {
      const storage = new FakeStorage();
      storage.throwAt.add(at);
      await assert.rejects(environment(storage).reserveWorkflowOperation(recipe()), { message });
      assert.equal(storage.calls[at], call);
    });
  }
  const reserveLegacy: Array<[number, Call, string]> = [
    [2, `set:${PENDING_OPERATIONS_KEY}`, PERSIST_FAILED],
    [4, `set:${PENDING_OPERATIONS_KEY}`, PERSIST_FAILED],
    [5, `get:${PENDING_OPERATIONS_KEY}`, VERIFY_FAILED],
  ];
  for (const [at, call, message] of reserveLegacy) {
    it(`reserve for a new identity over a legacy entry, call ${at} (${call}) throwing: ${message}`, async () => {
      const storage = new FakeStorage({
        [LEGACY_PENDING_OPERATION_KEY]: JSON.stringify({ operationId: ID_A, recipeIdentity: "1:other:1" }),
      });
      storage.throwAt.add(at);
      await assert.rejects(environment(storage).reserveWorkflowOperation(recipe()), { message });
      assert.equal(storage.calls[at], call);
    });
  }
  const release: Array<[number, Call]> = [
    [0, `get:${PENDING_OPERATIONS_KEY}`],
    [1, `remove:${PENDING_OPERATIONS_KEY}`],
    [2, `get:${PENDING_OPERATIONS_KEY}`],
    [3, `get:${LEGACY_PENDING_OPERATION_KEY}`],
  ];
  for (const [at, call] of release) {
    it(`release of the last entry, call ${at} (${call}) throwing`, async () => {
      const storage = new FakeStorage({ [PENDING_OPERATIONS_KEY]: record({ operationId: ID_A, recipeIdentity: "1:r:1" }) });
      storage.throwAt.add(at);
      await assert.rejects(environment(storage).releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
      assert.equal(storage.calls[at], call);
    });
  }
  it("release of one of two entries, the write throwing", async () => {
    const storage = new FakeStorage({
      [PENDING_OPERATIONS_KEY]: record({ operationId: ID_A, recipeIdentity: "1:r:1" }, { operationId: ID_B, recipeIdentity: "1:r:2" }),
    });
    storage.throwAt.add(1);
    await assert.rejects(environment(storage).releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
    assert.equal(storage.calls[1], `set:${PENDING_OPERATIONS_KEY}`);
  });
  it("a storage that cannot be reached at all", async () => {
    const store = environment(null);
    await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: STORAGE_UNAVAILABLE });
    assert.throws(() => store.findPendingWorkflowOperation(recipe()), { message: STORAGE_UNAVAILABLE });
    await assert.rejects(store.releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
    const throwing = createPendingWorkflowStore({
      storage: () => {
        throw new Error("SecurityError");
      },
      locks: () => null,
      inBrowserWindow: () => false,
      invokePresent: () => false,
      randomUUID: () => null,
      getRandomValues: () => null,
    });
    await assert.rejects(throwing.reserveWorkflowOperation(recipe()), { message: STORAGE_UNAVAILABLE });
  });
});

describe("storage that lies on read-back", () => {
  const reserveLies: Array<[string, (key: string, value: string | null) => string | null]> = [
    ["forgets the write", () => null],
    ["answers garbage", () => "{"],
    ["answers another id", () => record({ operationId: ID_A, recipeIdentity: "1:recipe-1:1" })],
    ["answers another identity", () => record({ operationId: ID_C, recipeIdentity: "1:recipe-1:9" })],
    [
      "answers an extra entry",
      (_key, value) => {
        const parsed = JSON.parse(value ?? "{}") as { operations: unknown[] };
        parsed.operations.push({ operationId: ID_B, recipeIdentity: "1:x:1" });
        return JSON.stringify(parsed);
      },
    ],
  ];
  for (const [name, lie] of reserveLies) {
    it(`reserve fails its verification when the storage ${name}`, async () => {
      const storage = new FakeStorage();
      storage.lie = lie;
      await assert.rejects(environment(storage).reserveWorkflowOperation(recipe()), { message: VERIFY_FAILED });
    });
  }
  it("release fails its verification when the removed id comes back", async () => {
    const text = record({ operationId: ID_A, recipeIdentity: "1:r:1" }, { operationId: ID_B, recipeIdentity: "1:r:2" });
    const storage = new FakeStorage({ [PENDING_OPERATIONS_KEY]: text });
    storage.lie = () => text;
    await assert.rejects(environment(storage).releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
    const last = new FakeStorage({ [PENDING_OPERATIONS_KEY]: record({ operationId: ID_A, recipeIdentity: "1:r:1" }) });
    last.lie = (key) => (key === PENDING_OPERATIONS_KEY ? record({ operationId: ID_A, recipeIdentity: "1:r:1" }) : null);
    await assert.rejects(environment(last).releaseWorkflowOperation(ID_A), { message: VERIFY_REMOVAL_FAILED });
  });
});

describe("runExclusive", () => {
  it("uses the Web Lock when offered", async () => {
    const requests: Array<[string, unknown]> = [];
    const locks: LockManagerLike = {
      request: async (name, options, callback) => {
        requests.push([name, options]);
        return callback();
      },
    };
    const store = environment(new FakeStorage(), { locks: () => locks, inBrowserWindow: () => true });
    assert.equal(await store.workflowOperationLock.runExclusive(() => 7), 7);
    await store.reserveWorkflowOperation(recipe());
    await store.releaseWorkflowOperation(ID_C);
    assert.deepEqual(requests, [
      [WORKFLOW_OPERATIONS_LOCK, { mode: "exclusive" }],
      [WORKFLOW_OPERATIONS_LOCK, { mode: "exclusive" }],
      [WORKFLOW_OPERATIONS_LOCK, { mode: "exclusive" }],
    ]);
  });

  it("refuses in a browser window without Web Locks and without the invoke bridge", async () => {
    const storage = new FakeStorage();
    const store = environment(storage, { inBrowserWindow: () => true, invokePresent: () => false });
    let ran = false;
    await assert.rejects(
      store.workflowOperationLock.runExclusive(() => {
        ran = true;
      }),
      { message: UNCOORDINATED_WINDOWS },
    );
    await assert.rejects(store.reserveWorkflowOperation(recipe()), { message: UNCOORDINATED_WINDOWS });
    assert.equal(ran, false);
    assert.deepEqual(storage.calls, []);
  });

  for (const [name, overrides] of [
    ["in the application window", { inBrowserWindow: () => true, invokePresent: () => true }],
    ["outside any window", { inBrowserWindow: () => false, invokePresent: () => false }],
  ] as const) {
    it(`queues the calls ${name}, one after the other, also after a failure`, async () => {
      const store = environment(new FakeStorage(), overrides);
      const events: string[] = [];
      let releaseFirst!: () => void;
      const gate = new Promise<void>((resolve) => {
        releaseFirst = resolve;
      });
      const first = store.workflowOperationLock.runExclusive(async () => {
        events.push("first start");
        await gate;
        events.push("first end");
        return 1;
      });
      const second = store.workflowOperationLock.runExclusive(async () => {
        events.push("second start");
        throw new Error("second failed");
      });
      const third = store.workflowOperationLock.runExclusive(() => {
        events.push("third");
        return 3;
      });
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
      assert.deepEqual(events, ["first start"], "nothing else runs while the first holds the queue");
      releaseFirst();
      assert.equal(await first, 1);
      await assert.rejects(second, { message: "second failed" });
      assert.equal(await third, 3);
      assert.deepEqual(events, ["first start", "first end", "second start", "third"]);
    });
  }
});
