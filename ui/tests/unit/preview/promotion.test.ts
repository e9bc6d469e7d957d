import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { handleDisplayedFrame, type DisplayedFrameRefs } from "../../../src/preview/frameRoot";
import { paintAndPromote, replaceCandidate, type FrameSlots } from "../../../src/preview/promotion";
import type { PaintedFrame } from "../../../src/preview/pullLoop";
import type { UiMessage } from "../../../src/i18n/types";

class Bitmap {
  closed = 0;
  constructor(readonly name: string) {}
  close() {
    this.closed += 1;
  }
}
const frame = (name: string, generation = 1): PaintedFrame<Bitmap> => ({ bitmap: new Bitmap(name), evidenceId: name, generation });

function stage(candidate: PaintedFrame<Bitmap> | null, displayed: PaintedFrame<Bitmap> | null) {
  const slots: FrameSlots<Bitmap> = { candidate, displayed };
  const state = { lastReported: displayed };
  const painted: Array<string | null> = [];
  let paintWorks = true;
  return {
    slots,
    state,
    painted,
    set paintWorks(value: boolean) {
      paintWorks = value;
    },
    paint(running: boolean, current = (g: number) => g === 1) {
      return paintAndPromote(slots, state, running, current, (bitmap) => {
        painted.push(bitmap ? bitmap.name : null);
        return paintWorks;
      });
    },
  };
}

describe("painting and promotion", () => {
  it("paints a new candidate, promotes it, releases the old displayed frame and reports once", () => {
    const old = frame("old");
    const next = frame("next");
    const s = stage(next, old);
    assert.deepEqual(s.paint(true), { frame: next, report: true });
    assert.equal(s.slots.displayed, next);
    assert.equal(s.slots.candidate, null);
    assert.equal(old.bitmap.closed, 1);
    assert.deepEqual(s.paint(true), { frame: next, report: false }, "a repaint reports nothing");
    assert.deepEqual(s.painted, ["next", "next"]);
    assert.equal(next.bitmap.closed, 0);
  });

  it("while paused drops the candidate and keeps the displayed frame on screen", () => {
    const shown = frame("shown");
    const late = frame("late");
    const s = stage(late, shown);
    assert.deepEqual(s.paint(false), { frame: shown, report: false });
    assert.equal(late.bitmap.closed, 1);
    assert.equal(s.slots.candidate, null);
    assert.deepEqual(s.painted, ["shown"]);
  });

  it("paints the placeholder for a stale frame and reports nothing", () => {
    const stale = frame("stale", 0);
    const s = stage(stale, null);
    assert.deepEqual(s.paint(true), { frame: null, report: false });
    assert.deepEqual(s.painted, [null]);
    assert.equal(s.slots.displayed, null);
  });

  it("promotes nothing when the paint failed", () => {
    const next = frame("next");
    const s = stage(next, null);
    s.paintWorks = false;
    assert.deepEqual(s.paint(true), { frame: null, report: false });
    assert.equal(s.slots.candidate, next);
    s.paintWorks = true;
    assert.deepEqual(s.paint(true), { frame: next, report: true });
  });

  it("releases a replaced candidate that was never painted", () => {
    const first = frame("first");
    const second = frame("second");
    const slots: FrameSlots<Bitmap> = { candidate: first, displayed: null };
    replaceCandidate(slots, second);
    assert.equal(first.bitmap.closed, 1);
    assert.equal(slots.candidate, second);
  });
});

describe("the root's displayed-frame handler", () => {
  function root(overrides: Partial<{ generation: number; running: boolean; ready: boolean; count: number; last: number | null }> = {}) {
    const refs: DisplayedFrameRefs = {
      frameGeneration: { current: overrides.generation ?? 4 },
      latestEvidenceId: { current: null },
      previewRunning: { current: overrides.running ?? true },
      frameReady: { current: overrides.ready ?? false },
      displayedFrameCount: { current: overrides.count ?? 0 },
      lastFrameCountPublishedAt: { current: overrides.last ?? null },
    };
    const log: string[] = [];
    let now = 10_000;
    let errorLine: UiMessage | null = "Unable to read the preview frame.";
    const actions = {
      setFrameReady: () => log.push("ready"),
      setFrameCount: (count: number) => log.push(`count ${count}`),
      setErrorLine: (update: (current: UiMessage | null) => UiMessage | null) => {
        errorLine = update(errorLine);
      },
      onMeasurementFrame: (id: string) => log.push(`measure ${id}`),
      now: () => now,
    };
    return {
      refs,
      log,
      actions,
      get errorLine() {
        return errorLine;
      },
      set errorLine(value: UiMessage | null) {
        errorLine = value;
      },
      at(time: number) {
        now = time;
      },
    };
  }

  it("ignores a frame of another generation", () => {
    const r = root();
    handleDisplayedFrame(r.refs, r.actions, "a", 3);
    assert.deepEqual(r.log, []);
    assert.equal(r.refs.latestEvidenceId.current, null);
  });

  it("publishes the first frame at once and then at most once a second", () => {
    const r = root();
    handleDisplayedFrame(r.refs, r.actions, "a", 4);
    assert.deepEqual(r.log, ["ready", "measure a", "count 1"]);
    assert.equal(r.errorLine, null, "the read failure text is cleared by a published count");
    r.errorLine = "Unable to read the preview frame.";
    r.log.length = 0;
    r.at(10_500);
    handleDisplayedFrame(r.refs, r.actions, "b", 4);
    assert.deepEqual(r.log, ["measure b"]);
    assert.equal(r.errorLine, "Unable to read the preview frame.", "kept until the next publication");
    r.at(11_000);
    handleDisplayedFrame(r.refs, r.actions, "c", 4);
    assert.deepEqual(r.log, ["measure b", "measure c", "count 3"]);
    assert.equal(r.errorLine, null);
    assert.equal(r.refs.latestEvidenceId.current, "c");
  });

  const errorLines: Array<[string, UiMessage | null, UiMessage | null]> = [
    ["another text stays", "The camera stream stopped unexpectedly.", "The camera stream stopped unexpectedly."],
    ["a message with that source stays", { source: "Unable to read the preview frame." }, { source: "Unable to read the preview frame." }],
    ["a longer text stays", "Unable to read the preview frame. Retry.", "Unable to read the preview frame. Retry."],
  ];
  for (const [name, before, after] of errorLines) {
    it(`clears only the exact read failure text: ${name}`, () => {
      const r = root();
      r.errorLine = before;
      handleDisplayedFrame(r.refs, r.actions, "a", 4);
      assert.deepEqual(r.errorLine, after);
    });
  }

  it("sets frameReady only while the running mirror is true", () => {
    const paused = root({ running: false });
    handleDisplayedFrame(paused.refs, paused.actions, "a", 4);
    assert.equal(paused.refs.frameReady.current, false);
    assert.ok(!paused.log.includes("ready"));
    const ready = root({ ready: true, count: 5, last: 9_800 });
    handleDisplayedFrame(ready.refs, ready.actions, "a", 4);
    assert.deepEqual(ready.log, ["measure a"]);
  });
});
