// Entering and leaving workspaces, and Escape: the frame's own part of each
// workspace's pending input and entry messages.
import type { UiMessage } from "../i18n";
import { makeMessage, sourceText } from "../i18n";
import { PREVIEW_STOPPED_MESSAGE } from "./previewToggle";
import type { MeasureTool, RootState, WorkspaceId } from "./state";

export const MEASURE_TOOL_INSTRUCTIONS: Record<MeasureTool, string> = {
  calibration: sourceText("Click two points spanning the known physical distance."),
  line: sourceText("Click the two endpoints of the line."),
  rectangle: sourceText("Drag over the rectangle to measure width, height, and area."),
  angle: sourceText("Click point A, the vertex, then point C."),
  circle: sourceText("Click three distinct points on the circle."),
  polygon: sourceText("Click at least three polygon vertices, then finish the polygon."),
};

export const MEASURE_ENTRY_MESSAGE = sourceText("Live preview stays active. {instruction}");
export const AUTO_PENDING_MESSAGE = sourceText("Drag one Search ROI to create the pending tool.");
export const AUTO_SELECTED_MESSAGE = sourceText(
  "Run the current setup, or choose Redraw Search ROI to change its search area.",
);
export const AUTO_CHOOSE_MESSAGE = sourceText("Choose a tool type, then drag its Search ROI to create it.");
export const AUTO_ESCAPE_MESSAGE = sourceText("Search ROI editing cancelled.");
export const MEASURE_ESCAPE_MESSAGE = sourceText("Measurement input cancelled.");
export const INSPECT_ESCAPE_MESSAGE = sourceText("Inspection ROI add mode cancelled.");

export function measureEntryMessage(tool: MeasureTool, previewRunning: boolean): UiMessage {
  if (!previewRunning) return PREVIEW_STOPPED_MESSAGE;
  return makeMessage(MEASURE_ENTRY_MESSAGE, { instruction: makeMessage(MEASURE_TOOL_INSTRUCTIONS[tool]) });
}

/** What leaving `from` cancels. */
export function leavePatch(from: WorkspaceId): Partial<RootState> {
  switch (from) {
    case "inspect":
      return { inspectAddingRoi: false };
    case "measure":
      return { pendingMeasurementPoints: [] };
    case "autoMeasure":
      return { pendingToolType: null, redrawingToolId: null };
    default:
      return {};
  }
}

/** What entering `to` from the rail sets, read against the state after leaving. */
export function enterPatch(to: WorkspaceId, state: RootState): Partial<RootState> {
  switch (to) {
    case "measure":
      return {
        pendingMeasurementPoints: [],
        measurementMessage: measureEntryMessage(state.measureTool, state.previewRunning),
      };
    case "autoMeasure":
      return {
        autoMeasureMessage:
          state.pendingToolType != null
            ? AUTO_PENDING_MESSAGE
            : state.selectedToolId != null
              ? AUTO_SELECTED_MESSAGE
              : AUTO_CHOOSE_MESSAGE,
      };
    default:
      return {};
  }
}

/** Escape in a workspace with pending input; null where nothing is pending there. */
export function escapePatch(state: RootState): Partial<RootState> | null {
  switch (state.workspace) {
    case "inspect":
      return state.inspectAddingRoi ? { inspectAddingRoi: false, stageMessage: INSPECT_ESCAPE_MESSAGE } : null;
    case "measure":
      return { pendingMeasurementPoints: [], measurementMessage: MEASURE_ESCAPE_MESSAGE };
    case "autoMeasure":
      return { pendingToolType: null, redrawingToolId: null, autoMeasureMessage: AUTO_ESCAPE_MESSAGE };
    default:
      return null;
  }
}
