// The Measure workspace's own items of the root state, with their starting values.
import type { CalibrationQualityInfo } from "../../records";

export interface MeasureSlice {
  calibrationDistance: number;
  calibrationQuality: CalibrationQualityInfo | null;
  /** Definition id → why it was not evaluated. */
  restorationFailures: Record<string, string>;
}

export function initialMeasureSlice(): MeasureSlice {
  return { calibrationDistance: 10, calibrationQuality: null, restorationFailures: {} };
}
