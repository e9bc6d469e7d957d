// The four pixel-coordinate fields of a rectangle entered by hand: the
// inspection ROI editor and the Search ROI form both use them. An emptied
// field holds NaN until it is filled again.
import { sourceText, useLocale } from "../../i18n";
import type { Roi } from "../../records";

type RectKey = "x" | "y" | "width" | "height";
type RectEntry = Pick<Roi, RectKey>;

export function RectFields<T extends RectEntry>(props: {
  entry: T;
  onChange: (entry: T) => void;
  frameWidth: number;
  frameHeight: number;
  disabled: boolean;
  /** Each input's test id is this prefix and the field's key. */
  testIdPrefix: string;
}) {
  const { t } = useLocale();
  const { entry } = props;
  const fields: readonly [RectKey, string, number, number][] = [
    ["x", sourceText("X"), 0, props.frameWidth],
    ["y", sourceText("Y"), 0, props.frameHeight],
    ["width", sourceText("WIDTH"), 1, props.frameWidth],
    ["height", sourceText("HEIGHT"), 1, props.frameHeight],
  ];
  return (
    <div className="ws-grid-4">
      {fields.map(([key, label, min, max]) => (
        <label key={key} className="ws-field">
          <span>
            {t(label)}
            {t(" (px)")}
          </span>
          <input
            type="number"
            data-testid={`${props.testIdPrefix}${key}`}
            step={1}
            min={min}
            max={max}
            value={Number.isFinite(entry[key]) ? entry[key] : ""}
            disabled={props.disabled}
            onChange={(event) => props.onChange({ ...entry, [key]: event.target.value === "" ? Number.NaN : Number(event.target.value) })}
          />
        </label>
      ))}
    </div>
  );
}
