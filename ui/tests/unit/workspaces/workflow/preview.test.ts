import assert from "node:assert/strict";
import { test } from "node:test";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import { withSearchRoi, newTool } from "../../../../src/workspaces/autoMeasure/model";
import { stationPreviewProps } from "../../../../src/workspaces/workflow/stationWiring";
import { recipeDocument, station } from "../stationFixture";

const en = (message: UiMessage | null | undefined) => (message == null ? null : renderMessage((s, v) => translate("en", s, v), message));

test("the preview shows the enabled Search ROIs, the selected tool's edge preview and the configuration that fits the frame", () => {
  const one = withSearchRoi(newTool("width", []), { x: 1, y: 1, width: 5, height: 5 }, 1);
  const two = { ...withSearchRoi(newTool("gap", [one]), { x: 1, y: 1, width: 5, height: 5 }, 1), searchRoi: { ...withSearchRoi(newTool("gap", [one]), { x: 1, y: 1, width: 5, height: 5 }, 1).searchRoi!, enabled: false } };
  const auto = station({ workspace: "autoMeasure", autoMeasurementTools: [one, two], selectedToolId: one.id, edgePreview: { toolId: two.id } as never, pendingToolType: "gap" });
  const props = stationPreviewProps(auto.state(), auto.context);
  assert.deepEqual(props.autoMeasurementTools?.map((tool) => tool.id), [one.id]);
  assert.equal(props.autoMeasurementEdgePreview, null);
  assert.equal(en(props.interactionHint), "Drag one Search ROI to create the pending tool");

  const other = recipeDocument({ revision: 2 });
  other.draft.capture.frameSize = { width: 640, height: 480 };
  other.draft.inspection.rois = [{ id: "r", name: "R", rect: { x: 0, y: 0, width: 2, height: 2 }, isAlignmentRoi: false }];
  const mismatched = station({ workspace: "recipe", previewRecipe: other });
  const hidden = stationPreviewProps(mismatched.state(), mismatched.context);
  assert.deepEqual([hidden.rois, hidden.calibration, hidden.measurements, hidden.autoMeasurementTools], [[], null, [], []]);
  assert.equal(
    en(hidden.interactionHint),
    "Read-only · saved Recipe uses 640 × 480; spatial layers are hidden because the current source is 1280 × 720",
  );

  const layered = station({ workspace: "project", rois: other.draft.inspection.rois, layerVisibility: { inspection: false, calibration: true, manualMeasurement: true, autoMeasurement: true } });
  const shown = stationPreviewProps(layered.state(), layered.context);
  assert.deepEqual(shown.rois, []);
  assert.equal(en(shown.interactionHint), "Read-only configuration preview · use the layer controls below");
  assert.deepEqual(stationPreviewProps(station({ workspace: "camera" }).state(), auto.context), {});
});
