import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { FrameContext, type FrameActions } from "../../../src/app/frameContext";
import type { BatchSessionInfo } from "../../../src/records";
import { applyControl } from "../../../src/workspaces/camera/handlers";
import type { StudioState } from "../../../src/workspaces/camera/store";
import { InspectInspector } from "../../../src/workspaces/inspect/InspectWorkspace";
import { MeasureInspector } from "../../../src/workspaces/measure/MeasureWorkspace";
import { harness } from "./harness";

const batch = { batchId: "b-1", recipeName: "Bracket A", status: "active" } as BatchSessionInfo;

function render(component: typeof InspectInspector, state: StudioState, frame: FrameActions): string {
  return renderToStaticMarkup(createElement(FrameContext.Provider, { value: frame }, createElement(component, { state })));
}

function frameOf(h: ReturnType<typeof harness>): FrameActions {
  return {
    gateway: h.context.gateway,
    counters: h.counters,
    current: h.context.current,
    update: h.context.update as FrameActions["update"],
    setupFingerprint: h.context.fingerprint,
    invalidateFrames: h.context.invalidateFrames,
  } as unknown as FrameActions;
}

describe("an active Batch locks the setup", () => {
  const h = harness({
    batchWorkspace: { activeBatch: batch, lastBatch: null, recentBatches: [] },
    rois: [{ id: "roi-1", name: "Inspection ROI 1", rect: { x: 1, y: 1, width: 20, height: 20 }, isAlignmentRoi: false }],
    selectedRoiId: "roi-1",
  });

  test("Inspect and Measure show the banner with the Recipe's name and disable their inputs", () => {
    for (const component of [InspectInspector, MeasureInspector]) {
      const html = render(component, h.state(), frameOf(h));
      assert.match(html, /data-testid="batch-lock-banner"/);
      assert.ok(html.includes("Recipe &#x27;Bracket A&#x27; is locked by the active Batch. End the Batch in Run before changing setup."), component.name);
      assert.ok(html.includes("Go to Run · End batch"));
      const fields = [...html.matchAll(/<(input|select)[^>]*>/g)].map((match) => match[0]);
      assert.ok(fields.length > 0);
      assert.deepEqual(fields.filter((field) => !/\sdisabled=""/.test(field)), [], component.name);
    }
  });

  test("a camera control is not applied under a Batch", async () => {
    const control = { id: "gain", name: "Gain", scope: "hardware", valueKind: "integer", value: 1, minimum: 0, maximum: 9, step: 1, bounded: true, defaultValue: 0, readOnly: false, readOnlyReason: null, automatic: false, allowedValues: [] } as const;
    await applyControl(h.context, { ...control, allowedValues: [] });
    assert.deepEqual(h.sent(), []);
  });
});
