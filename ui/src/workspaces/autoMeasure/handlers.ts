// The Auto Measure workspace's actions: tool editing on the root state, and
// running, edge preview, repeatability, export and opening the output.
import { describeError, makeMessage, sourceText } from "../../i18n";
import type { AutoMeasurementTolerance, AutoMeasurementTool, AutoMeasurementToolType, Roi } from "../../records";
import { writeAutoMeasurementTool, writeCalibrationInfo } from "../../records";
import type { StationContext, StationState } from "../workflow/context";
import { countedBatch, mergeBatch, newRunId, newTool, repeatabilityMessage, runMessage, TYPE_LABELS, withSearchRoi, withTolerance, wordedCoreMessage, type ToleranceWhich } from "./model";

export const TOOL_PENDING = sourceText("{tool} selected. Drag its Search ROI on the image to create the tool.");
export const PENDING_CANCELLED = sourceText("New automatic tool cancelled.");
export const TOOL_CREATED = sourceText("{name} created with a {width} × {height} px Search ROI.");
export const REDRAW_GONE = sourceText("The tool to redraw no longer exists.");
export const REDRAWN = sourceText("{name} Search ROI redrawn to {width} × {height} px.");
export const CHOOSE_FIRST = sourceText("Choose a tool type, then draw its Search ROI.");
export const SELECT_ACTION_FIRST = sourceText("Select “{action}” before drawing on the image.");
export const REDRAW_ACTION = sourceText("Redraw Search ROI");
export const DRAW_ACTION = sourceText("Draw Search ROI");
export const REDRAW_BEGUN = sourceText("Redraw {name}: drag the replacement Search ROI on the image.");
export const REDRAW_CANCELLED = sourceText("Search ROI redraw cancelled.");
export const TOOL_REMOVED = sourceText("Automatic measurement tool removed.");
export const ALL_REMOVED = sourceText("All automatic tools and Search ROIs deleted.");
export const ENABLE_ONE = sourceText("Add and enable at least one automatic tool.");
export const SELECT_FIRST = sourceText("Select an automatic tool first.");
export const WAIT_FRAME_RUN = sourceText("Wait for a preview frame before running.");
export const WAIT_LIVE_RUN = sourceText("Wait for the resumed live frame before running Auto Measurement.");
export const RUNNING_ALL = sourceText("Running all enabled tools…");
export const RUNNING_SELECTED = sourceText("Running selected tool…");
export const EDGE_SELECT = sourceText("Select and enable an automatic tool before previewing edges.");
export const EDGE_DRAW = sourceText("Draw a Search ROI before previewing edges.");
export const EDGE_WAIT_FRAME = sourceText("Wait for a preview frame before previewing edges.");
export const EDGE_WAIT_LIVE = sourceText("Wait for the resumed live frame before previewing edges.");
export const FINDING_EDGES = sourceText("Finding edge candidates…");
export const REPEAT_SELECT = sourceText("Select and enable an automatic tool before testing repeatability.");
export const REPEAT_WAIT_LIVE = sourceText("Wait for the resumed live frame before testing repeatability.");
export const COLLECTING = sourceText("Collecting 3 Repeatability samples…");
export const EXPORT_FIRST = sourceText("Run Selected or Run All before exporting automatic results.");
export const EXPORTING = sourceText("Exporting Auto Measurement {format}…");
export const EXPORTED = sourceText("{format} exported · {path}");
export const AD_HOC_AUTO = sourceText("Ad hoc Auto Measurement");

/** Every creation, redraw, update and deletion of tools also clears the Recipe's check and preview. */
const EDITED = { validation: null, preview: null } as const;

function selectedTool(state: StationState): AutoMeasurementTool | undefined {
  return state.autoMeasurementTools.find((tool) => tool.id === state.selectedToolId);
}

export function addTool(context: StationContext, type: AutoMeasurementToolType): void {
  context.update({
    pendingToolType: type,
    redrawingToolId: null,
    edgePreview: null,
    autoMeasureMessage: makeMessage(TOOL_PENDING, { tool: makeMessage(TYPE_LABELS[type]) }),
  });
}

export function cancelPendingTool(context: StationContext): void {
  context.update({ pendingToolType: null, autoMeasureMessage: PENDING_CANCELLED });
}

/** A Search ROI drawn on the preview or entered as coordinates. */
export function searchRoiDrawn(context: StationContext, rect: Roi): void {
  const state = context.current();
  const size = { width: rect.width, height: rect.height };
  if (state.pendingToolType) {
    const tool = withSearchRoi(newTool(state.pendingToolType, state.autoMeasurementTools), rect, context.now());
    context.update({
      ...EDITED,
      autoMeasurementTools: [...state.autoMeasurementTools, tool],
      selectedToolId: tool.id,
      pendingToolType: null,
      redrawingToolId: null,
      autoResult: null,
      edgePreview: null,
      autoMeasureMessage: makeMessage(TOOL_CREATED, { name: tool.name, ...size }),
    });
    return;
  }
  if (state.redrawingToolId) {
    const target = state.autoMeasurementTools.find((tool) => tool.id === state.redrawingToolId);
    if (!target) {
      context.update({ redrawingToolId: null, autoMeasureMessage: REDRAW_GONE });
      return;
    }
    const redrawn = withSearchRoi(target, rect, context.now());
    context.update({
      ...EDITED,
      autoMeasurementTools: state.autoMeasurementTools.map((tool) => (tool.id === target.id ? redrawn : tool)),
      redrawingToolId: null,
      autoResult: null,
      edgePreview: null,
      autoMeasureMessage: makeMessage(REDRAWN, { name: target.name, ...size }),
    });
    return;
  }
  const selected = selectedTool(state);
  context.update({
    autoMeasureMessage: selected
      ? makeMessage(SELECT_ACTION_FIRST, { action: makeMessage(selected.searchRoi ? REDRAW_ACTION : DRAW_ACTION) })
      : CHOOSE_FIRST,
  });
}

/** A click in the tool list. */
export function selectTool(context: StationContext, id: string): void {
  context.update({ selectedToolId: id, pendingToolType: null, redrawingToolId: null, edgePreview: null });
}

export function beginRedraw(context: StationContext): void {
  const selected = selectedTool(context.current());
  if (!selected) return;
  context.update({
    pendingToolType: null,
    redrawingToolId: selected.id,
    edgePreview: null,
    autoMeasureMessage: makeMessage(REDRAW_BEGUN, { name: selected.name }),
  });
}

export function cancelRedraw(context: StationContext): void {
  context.update({ redrawingToolId: null, autoMeasureMessage: REDRAW_CANCELLED });
}

export function updateSelectedTool(context: StationContext, change: (tool: AutoMeasurementTool) => AutoMeasurementTool): void {
  context.update((state) => ({
    ...EDITED,
    autoMeasurementTools: state.autoMeasurementTools.map((tool) => (tool.id === state.selectedToolId ? change(tool) : tool)),
    autoResult: null,
    edgePreview: null,
  }));
}

export function changeTolerance(context: StationContext, which: ToleranceWhich, change: Partial<AutoMeasurementTolerance>): void {
  updateSelectedTool(context, (tool) => withTolerance(tool, which, change));
}

export function deleteSelectedTool(context: StationContext): void {
  context.update((state) => {
    const tools = state.autoMeasurementTools.filter((tool) => tool.id !== state.selectedToolId);
    return {
      ...EDITED,
      autoMeasurementTools: tools,
      selectedToolId: tools[0]?.id ?? null,
      redrawingToolId: null,
      autoResult: null,
      edgePreview: null,
      autoMeasureMessage: TOOL_REMOVED,
    };
  });
}

export function deleteAllTools(context: StationContext): void {
  context.update({
    ...EDITED,
    autoMeasurementTools: [],
    selectedToolId: null,
    pendingToolType: null,
    redrawingToolId: null,
    autoResult: null,
    edgePreview: null,
    autoMeasureMessage: ALL_REMOVED,
  });
}

function failure(context: StationContext, error: unknown): void {
  const text = describeError(error);
  context.update({ errorLine: text, autoMeasureMessage: text });
}

/** The frame checks of run, edge preview and repeatability: a frame count of 0 first, then the live frame. */
function frameGuard(context: StationContext, noFrame: string, notLive: string): boolean {
  const state = context.current();
  if (state.frameCount === 0) {
    context.update({ autoMeasureMessage: noFrame });
    return false;
  }
  if (!context.derived().currentFrameReady) {
    context.update({ autoMeasureMessage: notLive });
    return false;
  }
  return true;
}

function lateTest(context: StationContext): () => boolean {
  const fingerprint = context.fingerprint();
  const generation = context.counters.setupGeneration;
  return () => context.fingerprint() !== fingerprint || context.counters.setupGeneration !== generation;
}

const calibrationOf = (state: StationState) => (state.calibration ? writeCalibrationInfo(state.calibration) : null);

/** Run all (all true) and Run selected. */
export async function runTools(context: StationContext, all: boolean): Promise<void> {
  const state = context.current();
  const selected = selectedTool(state);
  const tools = all ? state.autoMeasurementTools.filter((tool) => tool.enabled) : selected?.enabled ? [selected] : [];
  if (tools.length === 0) {
    context.update({ autoMeasureMessage: all ? ENABLE_ONE : SELECT_FIRST });
    return;
  }
  if (!frameGuard(context, WAIT_FRAME_RUN, WAIT_LIVE_RUN)) return;
  const late = lateTest(context);
  context.update({ autoMeasurementBusy: true, errorLine: null, autoMeasureMessage: all ? RUNNING_ALL : RUNNING_SELECTED });
  try {
    const now = context.now();
    const answer = await context.gateway.runAutoMeasurement({
      runId: newRunId(now),
      createdAtMs: now,
      tools: tools.map(writeAutoMeasurementTool),
      calibration: calibrationOf(state),
    });
    if (late()) return;
    context.update((latest) => ({
      autoResult: all ? answer : mergeBatch(latest.autoResult, answer),
      autoMeasureMessage: runMessage(answer),
    }));
  } catch (error) {
    failure(context, error);
  } finally {
    context.update({ autoMeasurementBusy: false });
  }
}

export async function previewEdge(context: StationContext): Promise<void> {
  const selected = selectedTool(context.current());
  if (!selected?.enabled) {
    context.update({ autoMeasureMessage: EDGE_SELECT });
    return;
  }
  if (!selected.searchRoi) {
    context.update({ autoMeasureMessage: EDGE_DRAW });
    return;
  }
  if (!frameGuard(context, EDGE_WAIT_FRAME, EDGE_WAIT_LIVE)) return;
  const late = lateTest(context);
  context.update({ autoMeasurementBusy: true, errorLine: null, autoMeasureMessage: FINDING_EDGES });
  try {
    const answer = await context.gateway.previewAutoMeasurementEdge({ tool: writeAutoMeasurementTool(selected) });
    if (late()) return;
    context.update({ edgePreview: answer, autoMeasureMessage: answer.message });
  } catch (error) {
    if (!late()) failure(context, error);
  } finally {
    context.update({ autoMeasurementBusy: false });
  }
}

export async function runRepeatability(context: StationContext): Promise<void> {
  const state = context.current();
  const selected = selectedTool(state);
  if (!selected?.enabled) {
    context.update({ autoMeasureMessage: REPEAT_SELECT });
    return;
  }
  if (!frameGuard(context, WAIT_FRAME_RUN, REPEAT_WAIT_LIVE)) return;
  const late = lateTest(context);
  context.update({ autoMeasurementBusy: true, errorLine: null, autoMeasureMessage: COLLECTING });
  try {
    const now = context.now();
    const answer = await context.gateway.runAutoMeasurementRepeatability({
      runId: newRunId(now),
      createdAtMs: now,
      tool: writeAutoMeasurementTool(selected),
      calibration: calibrationOf(state),
      runsRequested: 3,
    });
    if (late()) return;
    context.update((latest) => ({
      autoResult: mergeBatch(latest.autoResult, countedBatch(answer, [answer.latestResult])),
      autoMeasureMessage: repeatabilityMessage(answer.summary),
    }));
  } catch (error) {
    if (!late()) failure(context, error);
  } finally {
    context.update({ autoMeasurementBusy: false });
  }
}

/** The export's Recipe name: the trimmed field, the loaded Recipe's, else "Ad hoc Auto Measurement". */
export function exportRecipeName(field: string, loaded: string | undefined): string {
  return field.trim() || loaded || AD_HOC_AUTO;
}

export async function exportResult(context: StationContext, format: "json" | "csv"): Promise<void> {
  const state = context.current();
  const result = state.autoResult;
  if (!result) {
    context.update({ autoMeasureMessage: EXPORT_FIRST });
    return;
  }
  const label = format.toUpperCase();
  context.update({ autoMeasurementBusy: true, errorLine: null, autoMeasureMessage: makeMessage(EXPORTING, { format: label }) });
  try {
    const receipt = await context.gateway.exportAutoMeasurement(
      {
        recipeName: exportRecipeName(state.recipeName, state.currentRecipe?.draft.name),
        frameSource: context.derived().frameSourceLabel,
        result,
      },
      format,
    );
    context.update({ autoExportReceipt: receipt, autoMeasureMessage: makeMessage(EXPORTED, { format: label, path: receipt.path }) });
  } catch (error) {
    failure(context, error);
  } finally {
    context.update({ autoMeasurementBusy: false });
  }
}

/** The export receipt offered for opening: only while it belongs to the current result. */
export function currentReceipt(state: StationState) {
  const receipt = state.autoExportReceipt;
  return receipt && state.autoResult && receipt.runId === state.autoResult.runId ? receipt : null;
}

export async function openOutput(context: StationContext): Promise<void> {
  const receipt = currentReceipt(context.current());
  if (!receipt) return;
  try {
    await context.gateway.openAutoMeasurementOutput(receipt.runId);
  } catch (error) {
    failure(context, error);
  }
}

export { wordedCoreMessage };
