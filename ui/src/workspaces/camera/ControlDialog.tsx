import { ModalDialog } from "../../app/ModalDialog";
import { sourceText } from "../../i18n";
import type { CameraControlDescriptor } from "../../records";
import { isOrientationControl } from "./rules";

export const ORIENTATION_TITLE = sourceText("Change image orientation?");
export const ORIENTATION_TEXT = sourceText(
  "If the change takes effect or its outcome is uncertain, the current reference, calibration, measurements and results will be cleared. Capture a new reference, recalibrate, and review ROI positions before continuing. Saved files will not be deleted.",
);
export const CONTROL_TITLE = sourceText("Apply camera control?");
export const CONTROL_TEXT = sourceText(
  "If the image setting takes effect or its outcome is uncertain, the current reference, measurements and results will be cleared. Hardware changes can also clear calibration. A confirmed failure will keep your setup. Saved files will not be deleted.",
);

/** The confirmation of a camera control change; Escape and Cancel leave the control as it is. */
export function ControlDialog({
  control,
  onCancel,
  onConfirm,
}: {
  control: CameraControlDescriptor;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const orientation = isOrientationControl(control.id);
  return (
    <ModalDialog
      title={orientation ? ORIENTATION_TITLE : CONTROL_TITLE}
      text={orientation ? ORIENTATION_TEXT : CONTROL_TEXT}
      onCancel={onCancel}
      actions={[
        { label: sourceText("Cancel"), onClick: onCancel, kind: "secondary", autoFocus: orientation },
        {
          label: orientation ? sourceText("Change orientation") : sourceText("Apply control"),
          onClick: onConfirm,
          kind: "primary",
        },
      ]}
    />
  );
}
