import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { startPullLoop, type PullLoopOptions } from "../../../src/preview/pullLoop";
import type { PreviewFramePacket } from "../../../src/preview/packet";

class Bitmap {
  closed = 0;
  constructor(readonly name: string) {}
  close() {
    this.closed += 1;
  }
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

/** A loop over a hand-driven clock, timers, frame source and decoder. */
function simulation(overrides: Partial<PullLoopOptions<Bitmap>> = {}) {
  let now = 5000;
  let nextHandle = 1;
  const timers = new Map<number, { callback: () => void; due: number }>();
  const delays: number[] = [];
  const frames: Array<Deferred<PreviewFramePacket>> = [];
  const decodes: Array<Deferred<Bitmap>> = [];
  const candidates: Array<{ bitmap: Bitmap; evidenceId: string; generation: number }> = [];
  const errors: string[] = [];
  const fps: number[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  let frameGenerationCurrent = true;
  let pullGenerationCurrent = true;
  const options: PullLoopOptions<Bitmap> = {
    targetFps: 10,
    frameGeneration: 3,
    isFrameGenerationCurrent: (g) => g === 3 && frameGenerationCurrent,
    pullGeneration: 7,
    isPullGenerationCurrent: (g) => g === 7 && pullGenerationCurrent,
    getFrame: () => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const d = deferred<PreviewFramePacket>();
      frames.push(d);
      return d.promise.finally(() => {
        inFlight -= 1;
      });
    },
    decode: () => {
      const d = deferred<Bitmap>();
      decodes.push(d);
      return d.promise;
    },
    onCandidate: (frame) => candidates.push(frame),
    onError: (message) => errors.push(message),
    onRenderedFps: (value) => fps.push(value),
    clock: { now: () => now },
    timers: {
      setTimeout: (callback, ms) => {
        delays.push(ms);
        const handle = nextHandle++;
        timers.set(handle, { callback, due: now + ms });
        return handle;
      },
      clearTimeout: (handle) => void timers.delete(handle as number),
    },
    ...overrides,
  };
  const sim = {
    options,
    timers,
    delays,
    frames,
    decodes,
    candidates,
    errors,
    fps,
    get maxInFlight() {
      return maxInFlight;
    },
    set frameGenerationCurrent(value: boolean) {
      frameGenerationCurrent = value;
    },
    set pullGenerationCurrent(value: boolean) {
      pullGenerationCurrent = value;
    },
    advance(ms: number) {
      now += ms;
    },
    start() {
      return startPullLoop(options);
    },
    /** Runs the next timer at its due time. */
    async fire() {
      const [handle, timer] = [...timers.entries()].sort((a, b) => a[1].due - b[1].due)[0] ?? [];
      assert.ok(timer && handle !== undefined, "a pull is scheduled");
      timers.delete(handle);
      now = Math.max(now, timer.due);
      timer.callback();
      await flush();
    },
    /** Answers the newest frame request after `ms` and decodes it at once. */
    async answer(ms: number, name = `f${frames.length}`) {
      now += ms;
      frames.at(-1)!.resolve({ evidenceId: name, jpeg: new Uint8Array([1]) });
      await flush();
      const bitmap = new Bitmap(name);
      decodes.at(-1)?.resolve(bitmap);
      await flush();
      return bitmap;
    },
  };
  return sim;
}

describe("pull loop pacing", () => {
  const pacing: Array<[string, number, number, number]> = [
    ["fps 0 pulls once per second", 0, 0, 1000],
    ["negative fps pulls once per second", -3, 0, 1000],
    ["fps 10 less the time of the pull", 10, 30, 70],
    ["a pull slower than the interval is followed at once", 10, 250, 0],
    ["fps 12 with an instant pull", 12, 0, 1000 / 12],
  ];
  for (const [name, targetFps, pullMs, expected] of pacing) {
    it(name, async () => {
      const sim = simulation({ targetFps });
      sim.start();
      await flush();
      assert.equal(sim.frames.length, 1, "the first pull starts at once");
      assert.deepEqual(sim.delays, []);
      await sim.answer(pullMs);
      assert.deepEqual(sim.delays, [expected]);
      await sim.fire();
      assert.equal(sim.frames.length, 2);
    });
  }

  it("never has two requests in flight and keeps the candidates in order", async () => {
    const sim = simulation({ targetFps: 30 });
    sim.start();
    for (let i = 0; i < 6; i += 1) {
      await flush();
      await sim.answer(i % 2 === 0 ? 100 : 5);
      assert.equal(sim.timers.size, 1, "exactly one pull waits");
      await sim.fire();
    }
    assert.equal(sim.maxInFlight, 1);
    assert.deepEqual(
      sim.candidates.map((frame) => [frame.evidenceId, frame.generation]),
      [1, 2, 3, 4, 5, 6].map((i) => [`f${i}`, 3]),
    );
  });
});

describe("stale and cancelled pulls", () => {
  it("a frame generation that went stale in flight is released and the loop ends", async () => {
    const sim = simulation();
    sim.start();
    await flush();
    sim.frames[0]!.resolve({ evidenceId: "old", jpeg: new Uint8Array([1]) });
    await flush();
    sim.frameGenerationCurrent = false;
    const bitmap = new Bitmap("old");
    sim.decodes[0]!.resolve(bitmap);
    await flush();
    assert.equal(bitmap.closed, 1);
    assert.deepEqual(sim.candidates, []);
    assert.equal(sim.timers.size, 0);
  });

  it("a pull generation that went stale before the answer ends the loop without decoding", async () => {
    const sim = simulation();
    sim.start();
    await flush();
    sim.pullGenerationCurrent = false;
    await sim.answer(10);
    assert.equal(sim.decodes.length, 0);
    assert.deepEqual(sim.candidates, []);
    assert.equal(sim.timers.size, 0);
  });

  it("a loop cancelled during the decode releases the bitmap and schedules nothing", async () => {
    const sim = simulation();
    const loop = sim.start();
    await flush();
    sim.frames[0]!.resolve({ evidenceId: "late", jpeg: new Uint8Array([1]) });
    await flush();
    loop.cancel();
    const bitmap = new Bitmap("late");
    sim.decodes[0]!.resolve(bitmap);
    await flush();
    assert.equal(bitmap.closed, 1);
    assert.deepEqual(sim.candidates, []);
    assert.equal(sim.timers.size, 0);
  });

  it("cancelling clears the pending timer", async () => {
    const sim = simulation();
    const loop = sim.start();
    await flush();
    await sim.answer(10);
    assert.equal(sim.timers.size, 1);
    loop.cancel();
    assert.equal(sim.timers.size, 0);
  });

  it("a failure after the cancel is not reported", async () => {
    const sim = simulation();
    const loop = sim.start();
    await flush();
    loop.cancel();
    sim.frames[0]!.reject({ code: "camera_not_running", message: "The camera must be running.", recoverable: true });
    await flush();
    assert.deepEqual(sim.errors, []);
    assert.equal(sim.timers.size, 0);
  });
});

describe("pull failures", () => {
  const cases: Array<[string, unknown, string[]]> = [
    ["camera_frame_pending is silent", { code: "camera_frame_pending", message: "Wait.", recoverable: true }, []],
    ["preview_stopped is silent", { code: "preview_stopped", message: "Preview is stopped.", recoverable: true }, []],
    [
      "another AppError shows its message",
      { code: "camera_not_running", message: "The camera must be running before requesting a preview frame.", recoverable: true },
      ["The camera must be running before requesting a preview frame."],
    ],
    ["a packet fault shows its message", new Error("The preview frame packet is truncated."), ["The preview frame packet is truncated."]],
    ["a shell text has no message", "unknown command", ["Unable to read the preview frame."]],
    ["an object without a text message", { code: 5 }, ["Unable to read the preview frame."]],
  ];
  for (const [name, error, expected] of cases) {
    it(`${name}, and the loop goes on`, async () => {
      const sim = simulation();
      sim.start();
      await flush();
      sim.advance(40);
      sim.frames[0]!.reject(error);
      await flush();
      assert.deepEqual(sim.errors, expected);
      assert.deepEqual(sim.delays, [60]);
      await sim.fire();
      assert.equal(sim.frames.length, 2);
    });
  }

  // Decoders word their refusals differently per engine; the loop shows its own text.
  const decodeFailures: Array<[string, unknown]> = [
    ["chromium's refusal", new Error("The source image could not be decoded.")],
    ["another engine's refusal", new Error("Cannot decode the image data")],
    ["a refusal without a message", "broken"],
    ["a decoder error that looks like an AppError", { code: "preview_stopped", message: "Preview is stopped." }],
  ];
  for (const [name, failure] of decodeFailures) {
    it(`a failed decode (${name}) is reported with the loop's own text and the loop goes on`, async () => {
      const sim = simulation();
      sim.start();
      await flush();
      sim.frames[0]!.resolve({ evidenceId: "x", jpeg: new Uint8Array([1]) });
      await flush();
      sim.decodes[0]!.reject(failure);
      await flush();
      assert.deepEqual(sim.errors, ["The source image could not be decoded."]);
      assert.equal(sim.timers.size, 1);
    });
  }
});

describe("rendered frame rate", () => {
  it("is none for the first second, then frames × 1000 / elapsed over windows of a second or more", async () => {
    const sim = simulation({ targetFps: 10 });
    sim.start();
    await flush();
    // Ten frames 100 ms apart: the tenth lands 1000 ms after the window start.
    for (let i = 0; i < 9; i += 1) {
      await sim.answer(0);
      assert.deepEqual(sim.fps, [], `no rate after ${i + 1} frames`);
      await sim.fire();
    }
    await sim.answer(0);
    assert.deepEqual(sim.fps, []);
    await sim.fire();
    await sim.answer(50);
    assert.deepEqual(sim.fps, [11 * 1000 / 1050]);
    await sim.fire();
    await sim.answer(0);
    assert.equal(sim.fps.length, 1, "the count restarts with a new window");
  });
});
