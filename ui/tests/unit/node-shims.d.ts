// The few Node facilities the unit tests use, declared here so the type check
// needs no extra type package.
declare module "node:test" {
  type TestFn = (t: TestContext) => void | Promise<void>;
  interface TestContext {
    name: string;
    test(name: string, fn: TestFn): Promise<void>;
    mock: MockTracker;
  }
  interface MockTimers {
    enable(options?: { apis?: string[]; now?: number }): void;
    tick(ms: number): void;
    runAll(): void;
    reset(): void;
  }
  interface MockTracker {
    fn<F extends (...args: never[]) => unknown>(impl?: F): F & { mock: { calls: { arguments: unknown[] }[] } };
    timers: MockTimers;
    restoreAll(): void;
  }
  export function test(name: string, fn: TestFn): Promise<void>;
  export function test(name: string, options: { timeout?: number; skip?: boolean | string }, fn: TestFn): Promise<void>;
  export function describe(name: string, fn: () => void | Promise<void>): void;
  export function it(name: string, fn: TestFn): void;
  export function before(fn: () => void | Promise<void>): void;
  export function after(fn: () => void | Promise<void>): void;
  export function beforeEach(fn: () => void | Promise<void>): void;
  export function afterEach(fn: () => void | Promise<void>): void;
  export const mock: MockTracker;
  export default test;
}

declare module "node:assert/strict" {
  interface Assert {
    (value: unknown, message?: string): asserts value;
    ok(value: unknown, message?: string): asserts value;
    equal<T>(actual: unknown, expected: T, message?: string): asserts actual is T;
    notEqual(actual: unknown, expected: unknown, message?: string): void;
    deepEqual<T>(actual: unknown, expected: T, message?: string): asserts actual is T;
    notDeepEqual(actual: unknown, expected: unknown, message?: string): void;
    match(value: string, pattern: RegExp, message?: string): void;
    doesNotMatch(value: string, pattern: RegExp, message?: string): void;
    throws(fn: () => unknown, expected?: unknown, message?: string): void;
    doesNotThrow(fn: () => unknown, message?: string): void;
    rejects(promise: Promise<unknown> | (() => Promise<unknown>), expected?: unknown, message?: string): Promise<void>;
    doesNotReject(promise: Promise<unknown> | (() => Promise<unknown>), message?: string): Promise<void>;
    fail(message?: string): never;
  }
  const assert: Assert;
  export default assert;
}

declare module "node:child_process" {
  export function execFileSync(file: string, args: readonly string[], options?: { input?: string; encoding?: "utf8" }): string;
}

declare const process: {
  env: Record<string, string | undefined>;
  argv: string[];
};
