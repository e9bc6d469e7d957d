// The Inspect workspace's own items of the root state, with their starting values.
import type { InspectionResult } from "../../records";

export interface InspectSlice {
  /** The brightness diagnostic's result. */
  brightnessResult: InspectionResult | null;
}

export function initialInspectSlice(): InspectSlice {
  return { brightnessResult: null };
}
