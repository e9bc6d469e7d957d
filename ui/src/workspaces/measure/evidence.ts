// The measurement evidence and the restoration of measurement definitions:
// which frozen frame calibrations and measurements are evaluated on, the
// frame generation check of their answers, re-evaluating a list of
// definitions on the current evidence, and its deferral until a live frame
// is painted.
import type { FrameCounters } from "../../app/counters";
import { errorCode, makeMessage, sourceText } from "../../i18n";
import type { CalibrationInfo, ManualMeasurementDefinition, ManualMeasurementResult, Size } from "../../records";
import { writeManualMeasurementEvaluationRequest } from "../../records/requests";
import type { HandlerContext } from "../camera/store";

export interface PendingRestoration {
  configurationEpoch: number;
  definitions: ManualMeasurementDefinition[];
  calibration: CalibrationInfo | null;
  frameSize: Size;
}

export function pendingRestorationOf(counters: FrameCounters): PendingRestoration | null {
  return (counters.pendingRestoration as PendingRestoration | null) ?? null;
}

/** The evidence of a new calibration or measurement: the frozen one, else the latest painted. */
export function measurementEvidence(counters: FrameCounters): string | null {
  return counters.measurementEvidenceId ?? counters.latestEvidenceId;
}

/**
 * An operation's frame generation check: the generation is the one noted at
 * its start, and the preview runs or still shows the evidence it used.
 */
export function frameGenerationCurrent(counters: FrameCounters, noted: number, evidenceId: string | null): boolean {
  return counters.frameGeneration === noted && (counters.previewRunning || counters.latestEvidenceId === evidenceId);
}

export const CALIBRATION_MISMATCH = sourceText("Calibration does not match this measurement. Recalibrate and reload the setup.");
export const GEOMETRY_INVALID = sourceText("Saved measurement geometry is invalid. Redraw this measurement.");
export const NOT_EVALUATED = sourceText(
  "This measurement could not be evaluated on the current frame. Capture a fresh frame and reload the setup.",
);
export const DEFINITIONS_LOADED = sourceText("Definitions loaded. Wait for a live preview frame before evaluating them.");
export const RESTORED_PARTLY = sourceText(
  "Measurements restored: {restored}; could not evaluate: {skipped}. Review each affected item below.",
);
export const RESTORED_ALL = sourceText("Measurements restored: {count}.");

/** Why a definition was not restored, by its error code. */
export function restorationFailureText(code: string | undefined): string {
  const text = code ?? "";
  if (text.includes("calibration")) return CALIBRATION_MISMATCH;
  if (text.includes("geometry") || text.includes("point")) return GEOMETRY_INVALID;
  return NOT_EVALUATED;
}

export interface RestoreOptions {
  definitions: readonly ManualMeasurementDefinition[];
  calibration: CalibrationInfo | null;
  frameSize: Size;
  /** The caller's currency test; always current by default. */
  isCurrent?: () => boolean;
  latestEvidenceOnly?: boolean;
  /** The epoch a deferred run belongs to; the current one by default. */
  epoch?: number;
}

/** Re-evaluates the definitions on the current evidence; answers whether it completed. */
export async function restoreDefinitions(context: HandlerContext, options: RestoreOptions): Promise<boolean> {
  const { counters } = context;
  const isCurrent = options.isCurrent ?? (() => true);
  const epoch = options.epoch ?? counters.measurementEpoch;
  const definitions = [...options.definitions];
  if (!isCurrent()) return false;
  if (definitions.length === 0) {
    counters.pendingRestoration = null;
    counters.measurementEvidenceId = null;
    context.update({ measurements: [], manualMeasurementResults: [], restorationFailures: {} });
    return true;
  }
  const generation = counters.frameGeneration;
  const evidence = options.latestEvidenceOnly ? counters.latestEvidenceId : measurementEvidence(counters);
  if (evidence == null) {
    counters.measurementEvidenceId = null;
    const pending: PendingRestoration = {
      configurationEpoch: epoch,
      definitions,
      calibration: options.calibration,
      frameSize: options.frameSize,
    };
    counters.pendingRestoration = pending;
    context.update({
      measurements: definitions,
      restorationFailures: {},
      manualMeasurementResults: [],
      measurementMessage: DEFINITIONS_LOADED,
    });
    return true;
  }
  const results: ManualMeasurementResult[] = [];
  const failures: Record<string, string> = {};
  for (const definition of definitions) {
    try {
      const answer = await context.gateway.evaluateManualMeasurement(
        writeManualMeasurementEvaluationRequest({
          evidenceId: evidence,
          definition,
          calibration: options.calibration,
          frameSize: options.frameSize,
        }),
      );
      if (!isCurrent() || !frameGenerationCurrent(counters, generation, evidence)) return false;
      results.push(answer);
    } catch (error) {
      if (!isCurrent() || !frameGenerationCurrent(counters, generation, evidence)) return false;
      failures[definition.id] = restorationFailureText(errorCode(error));
    }
  }
  if (!isCurrent()) return false;
  counters.pendingRestoration = null;
  const skipped = Object.keys(failures).length;
  if (skipped > 0) {
    counters.measurementEvidenceId = results.length > 0 ? evidence : null;
    context.update({
      measurements: definitions,
      restorationFailures: failures,
      manualMeasurementResults: results,
      measurementMessage: makeMessage(RESTORED_PARTLY, { restored: results.length, skipped }),
    });
  } else {
    counters.measurementEvidenceId = evidence;
    context.update({
      measurements: definitions,
      restorationFailures: {},
      manualMeasurementResults: results,
      measurementMessage: makeMessage(RESTORED_ALL, { count: results.length }),
    });
  }
  return true;
}

const deferredRuns = new WeakMap<FrameCounters, { latest: number }>();

/** The frame hook: a pending restoration runs on the first painted frame of the current generation. */
export async function onMeasurementFrame(context: HandlerContext, _evidenceId: string, generation: number): Promise<void> {
  const { counters } = context;
  if (generation !== counters.frameGeneration) return;
  const pending = pendingRestorationOf(counters);
  if (!pending) return;
  counters.pendingRestoration = null;
  if (pending.configurationEpoch !== counters.measurementEpoch) return;
  const runs = deferredRuns.get(counters) ?? { latest: 0 };
  deferredRuns.set(counters, runs);
  const run = ++runs.latest;
  context.update({ measurementBusy: true });
  try {
    await restoreDefinitions(context, {
      definitions: pending.definitions,
      calibration: pending.calibration,
      frameSize: pending.frameSize,
      epoch: pending.configurationEpoch,
      isCurrent: () => counters.measurementEpoch === pending.configurationEpoch,
    });
  } catch {
    // Each definition's failure is recorded in place; nothing else can fail here.
  } finally {
    if (runs.latest === run) context.update({ measurementBusy: false });
  }
}
