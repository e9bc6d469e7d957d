import { useEffect, useState } from "react";
import { renderMessage, sourceText, useLocale } from "../../i18n";
import type {
  AlignmentSettings,
  BrightnessInspectionSettings,
  InspectionResult,
  NamedRoi,
  ReferenceAsset,
  ReferenceComparisonSettings,
  ReferenceInspectionResult,
  ReportArtifactReceipt,
  Roi,
} from "../../records";
import { brightnessStatusWord } from "./handlers";
import { RectFields } from "./RectFields";
import { decisionWord, isValidRect, resultDetails, roiCountBadge, selectedCoverage, signed } from "./rules";
import "../camera/workspaces.css";

export interface InspectPanelProps {
  usingCamera: boolean;
  busy: boolean;
  frameCount: number;
  frameWidth: number;
  frameHeight: number;
  rois: readonly NamedRoi[];
  addingRoi: boolean;
  selectedRoiId: string | null;
  selectedRoi: Roi | null;
  alignment: AlignmentSettings;
  referenceSettings: ReferenceComparisonSettings;
  reference: ReferenceAsset | null;
  brightness: BrightnessInspectionSettings;
  result: InspectionResult | null;
  referenceResult: ReferenceInspectionResult | null;
  report: ReportArtifactReceipt | null;
  onBeginAddRoi: () => void;
  onCreateRoiFromCoordinates: (rect: Roi) => void;
  onUpdateSelectedRoiFromCoordinates: (rect: Roi) => void;
  onDeleteSelectedRoi: () => void;
  onClearAllRois: () => void;
  onSelectRoi: (id: string) => void;
  onResetSelectedRoi: () => void;
  onAlignmentEnabledChange: (enabled: boolean) => void;
  onAlignmentRoiChange: (id: string) => void;
  onAlignmentChange: (change: Partial<AlignmentSettings>) => void;
  onReferenceSettingsChange: (change: Partial<ReferenceComparisonSettings>) => void;
  onCaptureReference: () => void;
  onClearReference: () => void;
  onBrightnessReset: () => void;
  onBrightnessChange: (change: Partial<BrightnessInspectionSettings>) => void;
  onRunBrightnessDiagnostic: () => void;
  onExportReport: () => void;
  onOpenReport: () => void;
}

function NumberField({
  label,
  value,
  min,
  max,
  step,
  disabled,
  onChange,
  testId,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  onChange: (value: number) => void;
  testId?: string;
}) {
  const { t } = useLocale();
  return (
    <label className="ws-field">
      <span>{t(label)}</span>
      <input
        type="number"
        data-testid={testId}
        value={Number.isFinite(value) ? value : ""}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value === "" ? Number.NaN : Number(event.target.value))}
      />
    </label>
  );
}

const EMPTY_RECT: Roi = { x: 0, y: 0, width: 100, height: 100 };

export function InspectPanel(props: InspectPanelProps) {
  const { t } = useLocale();
  const { busy, rois, alignment, reference, referenceResult: result } = props;
  const [entry, setEntry] = useState<Roi>(props.selectedRoi ?? EMPTY_RECT);
  const selectedRect = props.selectedRoi;
  // The fields take the selected rectangle whenever the selection, or the selected rectangle, changes.
  useEffect(() => {
    setEntry(selectedRect ? { ...selectedRect } : EMPTY_RECT);
  }, [props.selectedRoiId, selectedRect?.x, selectedRect?.y, selectedRect?.width, selectedRect?.height]); // eslint-disable-line react-hooks/exhaustive-deps
  const entryValid = isValidRect(entry, props.frameWidth, props.frameHeight);
  const submit = () => {
    if (busy || !entryValid) return;
    if (props.selectedRoiId != null) props.onUpdateSelectedRoiFromCoordinates(entry);
    else props.onCreateRoiFromCoordinates(entry);
  };
  const details = resultDetails(result, props.referenceSettings.differenceThresholdPercent);
  const count = rois.length;
  const referenceSizeMismatch =
    reference != null && (reference.frameSize.width !== props.frameWidth || reference.frameSize.height !== props.frameHeight);
  const decisionTone = result?.decision === "ok" ? "ok" : result?.decision === "ng" ? "ng" : "neutral";
  return (
    <div className="inspect-panel" data-testid="inspect-panel" data-inspection-roi-count={count}>
      <section className="ws-section" aria-label={t("REGIONS OF INTEREST")}>
        <div className="ws-heading">
          <span>{t("REGIONS OF INTEREST")}</span>
          <span className="ws-badge" data-testid="roi-count">
            {renderMessage(t, roiCountBadge(count))}
          </span>
        </div>
        <div className="ws-actions">
          <button
            type="button"
            className="button-secondary"
            aria-label={t("Add another inspection ROI")}
            aria-pressed={props.addingRoi}
            disabled={busy}
            onClick={props.onBeginAddRoi}
          >
            {count === 0 ? t("+ Add ROI") : t("+ Add another ROI")}
          </button>
          <button type="button" className="button-secondary" disabled={busy || props.selectedRoiId == null} onClick={props.onDeleteSelectedRoi}>
            {t("Delete selected")}
          </button>
          <button type="button" className="button-secondary" disabled={busy || count === 0} onClick={props.onClearAllRois}>
            {t("Clear all")}
          </button>
        </div>
        <div className="ws-list" role="list" aria-label={t("Inspection regions")} data-testid="roi-list">
          {rois.map((roi, index) => (
            <button
              key={roi.id}
              type="button"
              role="listitem"
              className="ws-list-item"
              aria-current={roi.id === props.selectedRoiId}
              data-roi-id={roi.id}
              onClick={() => props.onSelectRoi(roi.id)}
            >
              <span className="ws-list-index">{String(index + 1).padStart(2, "0")}</span>
              <span>
                {roi.name}
                <span className="ws-list-sub">
                  {roi.isAlignmentRoi ? `${t("ALIGN")} · ` : ""}
                  {roi.rect.width} × {roi.rect.height}
                </span>
              </span>
            </button>
          ))}
        </div>
        <form
          className="ws-list"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <p className="ws-note">{t("Enter pixel coordinates to create or adjust an inspection ROI without dragging.")}</p>
          <RectFields entry={entry} onChange={setEntry} frameWidth={props.frameWidth} frameHeight={props.frameHeight} disabled={busy} testIdPrefix="roi-field-" />
          <button type="submit" className="button-secondary" disabled={busy || !entryValid} data-testid="roi-coordinates-submit">
            {props.selectedRoiId != null ? t("Apply ROI coordinates") : t("Create ROI from coordinates")}
          </button>
        </form>
        {selectedRect ? (
          <div className="ws-list">
            <p className="ws-note mono">
              X {selectedRect.x} px · Y {selectedRect.y} px · W {selectedRect.width} px · H {selectedRect.height} px
            </p>
            <p className="ws-note">
              {t("Selected coverage")} {selectedCoverage(selectedRect, props.frameWidth, props.frameHeight)}
            </p>
            <div className="ws-actions">
              <button type="button" className="button-secondary" disabled={busy} onClick={props.onResetSelectedRoi}>
                {t("Reset selected")}
              </button>
            </div>
          </div>
        ) : (
          <p className="ws-note">
            {count === 0 ? t("No ROI. Drag on the preview to create one.") : t("Add mode active. Drag on the preview to create another ROI.")}
          </p>
        )}
        <p className="ws-note">
          {props.selectedRoiId == null
            ? t("Add mode is active. Drag on the preview to create the next ROI.")
            : count === 1
              ? t(
                  "MULTI-ROI SUPPORTED · All {count} ROI will be captured and compared together in one reference inspection. Use “Add another ROI” for the next region.",
                  { count },
                )
              : t(
                  "MULTI-ROI SUPPORTED · All {count} ROIs will be captured and compared together in one reference inspection. Use “Add another ROI” for the next region.",
                  { count },
                )}
        </p>
      </section>

      <section className="ws-section" aria-label={t("POSITION ALIGNMENT")}>
        <div className="ws-heading">
          <span>{t("POSITION ALIGNMENT")}</span>
          <span className={`ws-badge${alignment.enabled ? " tone-accent" : ""}`}>{alignment.enabled ? t("ENABLED") : t("OFF")}</span>
        </div>
        <label className="ws-check">
          <input
            type="checkbox"
            checked={alignment.enabled}
            disabled={busy || count === 0}
            onChange={(event) => props.onAlignmentEnabledChange(event.target.checked)}
          />
          {t("Compensate X/Y position before comparison")}
        </label>
        <label className="ws-field">
          <span>{t("ALIGNMENT ROI")}</span>
          <select
            value={alignment.alignmentRoiId ?? ""}
            disabled={busy || !alignment.enabled}
            onChange={(event) => props.onAlignmentRoiChange(event.target.value)}
          >
            {count === 0 ? (
              <option value="">{t("No ROI available")}</option>
            ) : (
              rois.map((roi) => (
                <option key={roi.id} value={roi.id}>
                  {roi.name}
                </option>
              ))
            )}
          </select>
        </label>
        <div className="ws-grid">
          <NumberField
            label={sourceText("SEARCH ± PX")}
            value={alignment.maximumSearchRangePixels}
            min={10}
            max={1000}
            step={1}
            disabled={busy || !alignment.enabled}
            onChange={(value) => props.onAlignmentChange({ maximumSearchRangePixels: value })}
          />
          <NumberField
            label={sourceText("MIN SCORE")}
            value={alignment.minimumScore}
            min={0}
            max={1}
            step={0.01}
            disabled={busy || !alignment.enabled}
            onChange={(value) => props.onAlignmentChange({ minimumScore: value })}
          />
        </div>
        <label className="ws-check">
          <input
            type="checkbox"
            checked={alignment.localRefinementEnabled}
            disabled={busy || !alignment.enabled}
            onChange={(event) => props.onAlignmentChange({ localRefinementEnabled: event.target.checked })}
          />
          {t("Refine each ROI after global alignment")}
        </label>
        <div className="ws-grid">
          <NumberField
            label={sourceText("LOCAL ± PX")}
            value={alignment.localSearchRangePixels}
            min={0}
            max={50}
            step={1}
            disabled={busy || !alignment.enabled || !alignment.localRefinementEnabled}
            onChange={(value) => props.onAlignmentChange({ localSearchRangePixels: value })}
          />
          <NumberField
            label={sourceText("LOCAL SCORE")}
            value={alignment.minimumLocalMatchScore}
            min={0}
            max={1}
            step={0.01}
            disabled={busy || !alignment.enabled || !alignment.localRefinementEnabled}
            onChange={(value) => props.onAlignmentChange({ minimumLocalMatchScore: value })}
          />
        </div>
        <p className="ws-note">
          {alignment.enabled
            ? t("The selected ROI determines global translation. Local refinement may adjust each ROI independently.")
            : count === 0
              ? t("Create an ROI before enabling alignment.")
              : t("Enable when the part can move between the reference and current frame.")}
        </p>
      </section>

      <section className="ws-section" aria-label={t("REFERENCE IMAGE")}>
        <div className="ws-heading">
          <span>{t("REFERENCE IMAGE")}</span>
          <span className={`ws-badge${reference ? " tone-ok" : ""}`} data-testid="reference-badge">
            {reference ? t("AVAILABLE") : t("MISSING")}
          </span>
        </div>
        <div className="ws-grid">
          <NumberField
            label={sourceText("DIFFERENCE %")}
            value={props.referenceSettings.differenceThresholdPercent}
            min={0}
            max={100}
            step={0.1}
            disabled={busy}
            onChange={(value) => props.onReferenceSettingsChange({ differenceThresholdPercent: value })}
          />
          <NumberField
            label={sourceText("PIXEL THRESHOLD")}
            value={props.referenceSettings.pixelThreshold}
            min={1}
            max={255}
            step={1}
            disabled={busy}
            onChange={(value) => props.onReferenceSettingsChange({ pixelThreshold: value })}
          />
        </div>
        <label className="ws-check">
          <input
            type="checkbox"
            checked={props.referenceSettings.noiseReductionEnabled}
            disabled={busy}
            onChange={(event) => props.onReferenceSettingsChange({ noiseReductionEnabled: event.target.checked })}
          />
          {t("3 × 3 noise reduction")}
        </label>
        <div className="ws-actions">
          <button type="button" className="button-primary" disabled={busy || props.frameCount === 0} onClick={props.onCaptureReference}>
            {t("Capture reference")}
          </button>
          <button type="button" className="button-secondary" disabled={busy || !reference} onClick={props.onClearReference}>
            {t("Clear")}
          </button>
        </div>
        <p className="ws-note" data-testid="reference-detail">
          {reference
            ? t("{cameraName} · {width} × {height} · {n} ROI", {
                cameraName: t(reference.cameraName),
                width: reference.frameSize.width,
                height: reference.frameSize.height,
                n: reference.rois.length,
              })
            : t("Capture the current frame before running reference comparison.")}
        </p>
        {referenceSizeMismatch && <p className="ws-warning">{t("Reference frame size does not match the current source.")}</p>}
      </section>

      {props.usingCamera && (
        <section className="ws-section" aria-label={t("BRIGHTNESS RULE")} data-testid="brightness-rule">
          <div className="ws-heading">
            <span>{t("BRIGHTNESS RULE")}</span>
            <button type="button" className="button-secondary" disabled={busy} onClick={props.onBrightnessReset}>
              {t("Reset")}
            </button>
          </div>
          <div className="ws-grid">
            <NumberField
              label={sourceText("MIN")}
              value={props.brightness.minimumBrightness}
              min={0}
              max={props.brightness.maximumBrightness}
              step={1}
              disabled={busy}
              onChange={(value) => props.onBrightnessChange({ minimumBrightness: value })}
            />
            <NumberField
              label={sourceText("MAX")}
              value={props.brightness.maximumBrightness}
              min={props.brightness.minimumBrightness}
              max={255}
              step={1}
              disabled={busy}
              onChange={(value) => props.onBrightnessChange({ maximumBrightness: value })}
            />
            <NumberField
              label={sourceText("MAX OUTLIERS %")}
              value={props.brightness.maximumAffectedPercent}
              min={0}
              max={100}
              step={0.1}
              disabled={busy}
              onChange={(value) => props.onBrightnessChange({ maximumAffectedPercent: value })}
            />
          </div>
          <button type="button" className="button-secondary" disabled={busy || props.selectedRoiId == null} onClick={props.onRunBrightnessDiagnostic}>
            {t("Run brightness diagnostic")}
          </button>
          <p className="ws-note">
            {t(
              "This standalone image-quality diagnostic is not the Reference Inspection workflow and cannot produce an exportable Inspection report.",
            )}
          </p>
          {props.result && (
            <p className="ws-message" data-testid="brightness-result">
              <span className={`ws-value-${props.result.status === "ok" ? "ok" : props.result.status === "ng" ? "ng" : "other"}`}>
                {t(brightnessStatusWord(props.result.status))}
              </span>{" "}
              {t("{percent}% outside range · average {average} / 255", {
                percent: props.result.differencePercent.toFixed(2),
                average: props.result.averageBrightness != null ? props.result.averageBrightness.toFixed(1) : "-",
              })}
            </p>
          )}
        </section>
      )}

      <section className="ws-section" aria-label={t("RESULT DETAILS")} data-testid="result-details">
        <div className="ws-heading">
          <span>{t("RESULT DETAILS")}</span>
        </div>
        <div className={`ws-result-card tone-${decisionTone}`}>
          <div className="ws-heading">
            <span>{t("HIGHEST ROI DIFFERENCE")}</span>
            <span data-testid="highest-difference">{details.highest}%</span>
          </div>
          <div className="ws-heading">
            <span>{t("Threshold")}</span>
            <span>{details.threshold}%</span>
          </div>
          <div className="ws-bar">
            <span style={{ width: `${details.barPercent}%` }} />
          </div>
        </div>
        {result && (
          <>
            {details.failure != null && <p className="ws-alert">{t("Inspection could not be evaluated: {reason}", { reason: details.failure })}</p>}
            <p className="ws-note">
              {t("Overall difference: {percent}% · The highest individual ROI determines the NG threshold.", {
                percent: result.differencePercent.toFixed(2),
              })}
            </p>
            <div className="ws-list" data-testid="roi-results">
              {result.roiResults.map((roi) => (
                <div key={roi.roiId} className="ws-row" data-roi-id={roi.roiId} data-decision={roi.decision}>
                  <div className="ws-row-head">
                    <span>{roi.roiName}</span>
                    <span className={`ws-value-${roi.decision}`}>
                      {t(decisionWord(roi.decision))} · {roi.differencePercent.toFixed(2)}%
                    </span>
                  </div>
                  <span className="ws-row-meta">
                    {signed(roi.alignedX)}, {signed(roi.alignedY)}
                    {roi.localRefinementStatus === "success" ? ` · ${t("local")} ${signed(roi.localOffsetX)}, ${signed(roi.localOffsetY)}` : ""}
                  </span>
                </div>
              ))}
            </div>
          </>
        )}
        <div className="ws-actions">
          <button type="button" className="button-secondary" disabled={busy} onClick={props.onExportReport}>
            {t("Export evidence / report")}
          </button>
          <button type="button" className="button-secondary" disabled={busy || !props.report} onClick={props.onOpenReport}>
            {t("Open output")}
          </button>
        </div>
        {props.report && (
          <p className="ws-message" data-testid="inspection-report-line">
            {props.report.reportId} · raw/reference/annotated JPEG · JSON · CSV · PDF
          </p>
        )}
      </section>
    </div>
  );
}
