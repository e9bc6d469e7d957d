import { sourceText } from "../i18n/source";
import type { StorageLike } from "../i18n/storage";

export const PENDING_OPERATIONS_KEY = "orvanel.pending-workflow-operations.v2";
export const LEGACY_PENDING_OPERATION_KEY = "orvanel.pending-workflow-operation.v1";
export const WORKFLOW_OPERATIONS_LOCK = "orvanel.workflow-operations.v2";

export const UNCOORDINATED_WINDOWS = sourceText(
  "Workflow retry storage cannot be coordinated across browser windows. No physical run was started.",
);
export const STORAGE_UNAVAILABLE = sourceText("Workflow retry storage is unavailable. No physical run was started.");
export const STATE_INVALID = sourceText(
  "Workflow retry state is invalid and requires reconciliation. No physical run was started.",
);
export const LEGACY_STATE_INVALID = sourceText(
  "Legacy Workflow retry state is invalid and requires reconciliation. No physical run was started.",
);
export const PERSIST_FAILED = sourceText(
  "Workflow could not persist its retry identifier. No physical run was started.",
);
export const CREATE_FAILED = sourceText(
  "Workflow could not create a durable operation identifier. No physical run was started.",
);
export const VERIFY_FAILED = sourceText("Workflow could not verify its retry identifier. No physical run was started.");
export const VERIFY_REMOVAL_FAILED = sourceText("Workflow could not verify removal of its committed retry identifier.");
export const SECURE_RANDOM_UNAVAILABLE = sourceText("Secure random identifiers are unavailable.");

export interface PendingWorkflowOperation {
  operationId: string;
  recipeIdentity: string;
}

export interface PendingWorkflowOperations {
  schemaVersion: 2;
  operations: PendingWorkflowOperation[];
}

/** The parts of a Recipe document that make its identity. */
export interface RecipeIdentitySource {
  schemaVersion: number;
  recipeId: string;
  revision: number;
}

export interface WorkflowOperationReservation {
  operationId: string;
  reused: boolean;
}

export interface LockManagerLike {
  request<T>(name: string, options: { mode: "exclusive" }, callback: () => Promise<T> | T): Promise<T>;
}

/** What the store needs of its surroundings; each is asked at the moment of use. */
export interface PendingStoreEnvironment {
  /** The local storage; may throw when the page may not reach it. */
  storage: () => StorageLike | null;
  /** The Web Locks manager, when the browser offers one. */
  locks: () => LockManagerLike | null;
  /** Whether the code runs in a browser window (rather than outside any window). */
  inBrowserWindow: () => boolean;
  /** Whether the window carries the shell's invoke bridge. */
  invokePresent: () => boolean;
  /** The platform's random UUID generator, when present. */
  randomUUID: () => (() => string) | null;
  /** A cryptographically secure random source, when present. */
  getRandomValues: () => ((bytes: Uint8Array) => Uint8Array) | null;
}

const OPERATION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** Whether a text is a UUID of version 1 to 8 with the standard variant, in either letter case. */
export function isOperationId(text: unknown): text is string {
  return typeof text === "string" && OPERATION_ID.test(text);
}

export function recipeIdentity(recipe: RecipeIdentitySource): string {
  return `${recipe.schemaVersion}:${recipe.recipeId}:${recipe.revision}`;
}

function fail(message: string): never {
  throw new Error(message);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readEntry(value: unknown): PendingWorkflowOperation | null {
  if (!isObject(value)) return null;
  const { operationId, recipeIdentity: identity } = value;
  if (!isOperationId(operationId) || typeof identity !== "string" || identity.length === 0) return null;
  return { operationId: operationId.toLowerCase(), recipeIdentity: identity };
}

function parseRecord(text: string): PendingWorkflowOperation[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return fail(STATE_INVALID);
  }
  if (!isObject(value) || value.schemaVersion !== 2 || !Array.isArray(value.operations)) fail(STATE_INVALID);
  const entries: PendingWorkflowOperation[] = [];
  const identities = new Set<string>();
  const ids = new Set<string>();
  for (const item of value.operations as unknown[]) {
    const entry = readEntry(item);
    if (!entry || identities.has(entry.recipeIdentity) || ids.has(entry.operationId)) fail(STATE_INVALID);
    identities.add(entry.recipeIdentity);
    ids.add(entry.operationId);
    entries.push(entry);
  }
  return entries;
}

function serialise(entries: readonly PendingWorkflowOperation[]): string {
  const record: PendingWorkflowOperations = {
    schemaVersion: 2,
    operations: entries.map((entry) => ({ operationId: entry.operationId, recipeIdentity: entry.recipeIdentity })),
  };
  return JSON.stringify(record);
}

function hex(bytes: Uint8Array, from: number, to: number): string {
  let text = "";
  for (let i = from; i < to; i += 1) text += (bytes[i] ?? 0).toString(16).padStart(2, "0");
  return text;
}

export interface PendingWorkflowStore {
  workflowOperationLock: { runExclusive<T>(callback: () => Promise<T> | T): Promise<T> };
  reserveWorkflowOperation(recipe: RecipeIdentitySource): Promise<WorkflowOperationReservation>;
  releaseWorkflowOperation(operationId: string): Promise<void>;
  findPendingWorkflowOperation(recipe: RecipeIdentitySource): string | undefined;
  newOperationId(): string;
}

/** The store over the given surroundings; the page's own is `pendingWorkflowStore`. */
export function createPendingWorkflowStore(env: PendingStoreEnvironment): PendingWorkflowStore {
  // The in-window queue: the tail of the calls waiting for their turn.
  let queueTail: Promise<void> = Promise.resolve();

  function runQueued<T>(callback: () => Promise<T> | T): Promise<T> {
    const previous = queueTail;
    let letNextGo!: () => void;
    queueTail = new Promise<void>((resolve) => {
      letNextGo = resolve;
    });
    return previous.then(async () => {
      try {
        return await callback();
      } finally {
        letNextGo();
      }
    });
  }

  const workflowOperationLock = {
    runExclusive<T>(callback: () => Promise<T> | T): Promise<T> {
      const locks = env.locks();
      if (locks) return locks.request(WORKFLOW_OPERATIONS_LOCK, { mode: "exclusive" }, async () => callback());
      if (env.inBrowserWindow() && !env.invokePresent()) return Promise.reject(new Error(UNCOORDINATED_WINDOWS));
      return runQueued(callback);
    },
  };

  function storage(failure: string): StorageLike {
    let store: StorageLike | null;
    try {
      store = env.storage();
    } catch {
      return fail(failure);
    }
    return store ?? fail(failure);
  }

  function getItem(key: string): string | null {
    const store = storage(STORAGE_UNAVAILABLE);
    try {
      return store.getItem(key);
    } catch {
      return fail(STORAGE_UNAVAILABLE);
    }
  }

  /** Reads the record, migrating a legacy entry when the list key is missing. */
  function readRecord(): PendingWorkflowOperation[] {
    const text = getItem(PENDING_OPERATIONS_KEY);
    if (text !== null) return parseRecord(text);
    const legacyText = getItem(LEGACY_PENDING_OPERATION_KEY);
    if (legacyText === null) return [];
    let legacy: unknown;
    try {
      legacy = JSON.parse(legacyText);
    } catch {
      return fail(LEGACY_STATE_INVALID);
    }
    const entry = readEntry(legacy) ?? fail(LEGACY_STATE_INVALID);
    const store = storage(PERSIST_FAILED);
    try {
      store.setItem(PENDING_OPERATIONS_KEY, serialise([entry]));
    } catch {
      fail(PERSIST_FAILED);
    }
    try {
      store.removeItem(LEGACY_PENDING_OPERATION_KEY);
    } catch {
      // The list key now holds the entry; a legacy key left behind is not read again.
    }
    return [entry];
  }

  function newOperationId(): string {
    const randomUUID = env.randomUUID();
    if (randomUUID) return randomUUID().toLowerCase();
    const getRandomValues = env.getRandomValues();
    if (!getRandomValues) return fail(SECURE_RANDOM_UNAVAILABLE);
    const bytes = getRandomValues(new Uint8Array(16));
    bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
    bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
    return [hex(bytes, 0, 4), hex(bytes, 4, 6), hex(bytes, 6, 8), hex(bytes, 8, 10), hex(bytes, 10, 16)].join("-");
  }

  function reserveWorkflowOperation(recipe: RecipeIdentitySource): Promise<WorkflowOperationReservation> {
    return workflowOperationLock.runExclusive(() => {
      const identity = recipeIdentity(recipe);
      const entries = readRecord();
      const pending = entries.find((entry) => entry.recipeIdentity === identity);
      if (pending) return { operationId: pending.operationId, reused: true };
      const operationId = newOperationId().toLowerCase();
      if (!isOperationId(operationId)) fail(CREATE_FAILED);
      const written = [...entries, { operationId, recipeIdentity: identity }];
      const store = storage(PERSIST_FAILED);
      try {
        store.setItem(PENDING_OPERATIONS_KEY, serialise(written));
      } catch {
        fail(PERSIST_FAILED);
      }
      let reread: PendingWorkflowOperation[];
      try {
        reread = readRecord();
      } catch {
        return fail(VERIFY_FAILED);
      }
      if (
        reread.length !== written.length ||
        !reread.some((entry) => entry.operationId === operationId && entry.recipeIdentity === identity)
      ) {
        fail(VERIFY_FAILED);
      }
      return { operationId, reused: false };
    });
  }

  function releaseWorkflowOperation(operationId: string): Promise<void> {
    return workflowOperationLock.runExclusive(() => {
      const id = operationId.toLowerCase();
      let entries: PendingWorkflowOperation[];
      try {
        entries = readRecord();
      } catch {
        return fail(VERIFY_REMOVAL_FAILED);
      }
      const remaining = entries.filter((entry) => entry.operationId !== id);
      if (remaining.length === entries.length) return;
      try {
        const store = storage(VERIFY_REMOVAL_FAILED);
        if (remaining.length === 0) store.removeItem(PENDING_OPERATIONS_KEY);
        else store.setItem(PENDING_OPERATIONS_KEY, serialise(remaining));
        if (readRecord().some((entry) => entry.operationId === id)) fail(VERIFY_REMOVAL_FAILED);
      } catch {
        fail(VERIFY_REMOVAL_FAILED);
      }
    });
  }

  function findPendingWorkflowOperation(recipe: RecipeIdentitySource): string | undefined {
    const identity = recipeIdentity(recipe);
    return readRecord().find((entry) => entry.recipeIdentity === identity)?.operationId;
  }

  return {
    workflowOperationLock,
    reserveWorkflowOperation,
    releaseWorkflowOperation,
    findPendingWorkflowOperation,
    newOperationId,
  };
}

interface PageGlobals {
  localStorage?: StorageLike;
  navigator?: { locks?: LockManagerLike };
  window?: { __ORVANEL__?: { invoke?: unknown } };
  crypto?: { randomUUID?: () => string; getRandomValues?: (bytes: Uint8Array) => Uint8Array };
}

/** The surroundings of the page this code runs in, read at each use. */
export function pageEnvironment(scope: PageGlobals = globalThis as unknown as PageGlobals): PendingStoreEnvironment {
  return {
    storage: () => scope.localStorage ?? null,
    locks: () => {
      const locks = scope.navigator?.locks;
      return locks && typeof locks.request === "function" ? locks : null;
    },
    inBrowserWindow: () => typeof scope.window === "object" && scope.window !== null,
    invokePresent: () => typeof scope.window?.__ORVANEL__?.invoke === "function",
    randomUUID: () => {
      const crypto = scope.crypto;
      return crypto && typeof crypto.randomUUID === "function" ? () => crypto.randomUUID!() : null;
    },
    getRandomValues: () => {
      const crypto = scope.crypto;
      return crypto && typeof crypto.getRandomValues === "function"
        ? (bytes: Uint8Array) => crypto.getRandomValues!(bytes)
        : null;
    },
  };
}

export const pendingWorkflowStore: PendingWorkflowStore = createPendingWorkflowStore(pageEnvironment());
export const workflowOperationLock = pendingWorkflowStore.workflowOperationLock;
export const reserveWorkflowOperation = pendingWorkflowStore.reserveWorkflowOperation;
export const releaseWorkflowOperation = pendingWorkflowStore.releaseWorkflowOperation;
export const findPendingWorkflowOperation = pendingWorkflowStore.findPendingWorkflowOperation;
export const newOperationId = pendingWorkflowStore.newOperationId;
