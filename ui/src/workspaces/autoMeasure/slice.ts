// The Auto Measure workspace's own items of the root state, with their
// starting values. Its message line, pending tool type and redraw are in the
// frame's state already, its edge preview with the Camera workspace's items.
import type { AutoMeasurementExportReceipt } from "../../records";

export interface AutoSlice {
  autoExportReceipt: AutoMeasurementExportReceipt | null;
}

export function initialAutoSlice(): AutoSlice {
  return { autoExportReceipt: null };
}
