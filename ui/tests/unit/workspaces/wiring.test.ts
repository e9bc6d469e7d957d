import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { workspacePreviewProps } from "../../../src/workspaces/camera/studioWiring";
import { ADD_ROI_HINT } from "../../../src/workspaces/inspect/handlers";
import { harness } from "./harness";

describe("the preview props of the workspace on screen", () => {
  test("Inspect passes the ROI results, an ok or ng status, the add hint and its ROI callbacks", () => {
    const cases: [string | null, boolean, string | null, unknown][] = [
      ["ok", false, "ok", null],
      ["ng", true, "ng", ADD_ROI_HINT],
      ["failed", false, null, null],
      [null, false, null, null],
    ];
    for (const [decision, adding, status, hint] of cases) {
      const h = harness({
        workspace: "inspect",
        inspectAddingRoi: adding,
        referenceResult: decision ? ({ decision, roiResults: [{ roiId: "roi-1" }] } as never) : null,
      });
      const props = workspacePreviewProps(h.state(), h.context);
      assert.equal(props.resultStatus, status, String(decision));
      assert.equal(props.interactionHint, hint);
      assert.equal(props.roiResults?.length, decision ? 1 : 0);
      props.onRoiCreate?.({ x: 1, y: 1, width: 30, height: 30 });
      props.onRoiCommitted?.({ x: 1, y: 1, width: 30, height: 30 });
      assert.deepEqual(h.state().rois.map((roi) => roi.id), ["roi-1"]);
      assert.equal(h.state().stageMessage, "ROI ready. Capture a Reference before running Inspection.");
      assert.equal(props.onImagePoint, undefined);
    }
  });

  test("Measure passes its results and pending points and takes points; Camera takes none", () => {
    const h = harness({ workspace: "measure", measureTool: "line", pendingMeasurementPoints: [{ x: 4, y: 5 }] });
    const props = workspacePreviewProps(h.state(), h.context);
    assert.deepEqual(props.pendingMeasurementPoints, [{ x: 4, y: 5 }]);
    assert.equal(props.onRoiCreate, undefined);
    h.answer("evaluateManualMeasurement", () => new Promise(() => {}));
    props.onImagePoint?.({ x: 40, y: 5 });
    assert.deepEqual(h.sent(), ["evaluateManualMeasurement"]);
    const camera = workspacePreviewProps(harness({ workspace: "camera" }).state(), h.context);
    assert.deepEqual(Object.keys(camera), ["measurements"]);
  });
});
