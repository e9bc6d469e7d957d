// The Auto Measure workspace's inspector panel: shared calibration, the tool
// model and list, the tool editor with its tolerances, and the run, edge
// preview, export and result blocks.
import { useEffect, useState } from "react";
import { makeMessage, renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type {
  AutoMeasurementBatchResult,
  AutoMeasurementEdgePreviewResult,
  AutoMeasurementExportReceipt,
  AutoMeasurementTolerance,
  AutoMeasurementTool,
  AutoMeasurementToolResult,
  AutoMeasurementToolType,
  CalibrationInfo,
  CalibrationQualityInfo,
  Roi,
} from "../../records";
import { RectFields } from "../inspect/RectFields";
import { isValidRect } from "../inspect/rules";
import { qualityWord } from "../measure/rules";
import { upperWord } from "../workflow/rules";
import "../camera/workspaces.css";
import "../workflow/station.css";
import {
  ADDABLE_TYPES,
  CIRCLE_NOTE,
  clampEdgeField,
  decimalField,
  edgeFieldEnabled,
  isEdgeType,
  RECTANGLE_NOTE,
  rangeText,
  renamed,
  retyped,
  TYPE_LABELS,
  unitChange,
  withDirection,
  withEvaluation,
  withPolarity,
  wordedCoreMessage,
  type EdgeField,
  type ToleranceWhich,
} from "./model";

export interface AutoMeasurePanelProps {
  busy: boolean;
  currentFrameReady: boolean;
  frameWidth: number;
  frameHeight: number;
  tools: readonly AutoMeasurementTool[];
  selectedToolId: string | null;
  selectedTool: AutoMeasurementTool | null;
  calibration: CalibrationInfo | null;
  calibrationQuality: CalibrationQualityInfo | null;
  message: UiMessage | null;
  edgePreview: AutoMeasurementEdgePreviewResult | null;
  result: AutoMeasurementBatchResult | null;
  exportReceipt: AutoMeasurementExportReceipt | null;
  pendingToolType: AutoMeasurementToolType | null;
  redrawingToolId: string | null;
  onAddTool: (type: AutoMeasurementToolType) => void;
  onSearchRoiCoordinates: (rect: Roi) => void;
  onCancelPendingTool: () => void;
  onOpenCalibration: () => void;
  onSelectTool: (id: string) => void;
  onBeginRedrawSearchRoi: () => void;
  onCancelRedrawSearchRoi: () => void;
  onClearEdgePreview: () => void;
  onUpdateSelectedTool: (change: (tool: AutoMeasurementTool) => AutoMeasurementTool) => void;
  onDeleteSelectedTool: () => void;
  onDeleteAllTools: () => void;
  onToleranceChange: (which: ToleranceWhich, change: Partial<AutoMeasurementTolerance>) => void;
  onPreviewEdge: () => void;
  onRun: (all: boolean) => void;
  onRunRepeatability: () => void;
  onExport: (format: "json" | "csv") => void;
  onOpenOutput: () => void;
}

function statusTone(status: string): string {
  if (status === "ng" || status === "error") return "danger";
  if (status === "warning" || status === "not-supported") return "warning";
  if (status === "ok" || status === "measured") return "ok";
  return "muted";
}

function chipTone(status: string): string {
  if (status === "good") return "ok";
  if (status === "warning" || status === "check") return "warning";
  if (status === "poor") return "danger";
  return "";
}

function ResultValues({ result }: { result: AutoMeasurementToolResult }) {
  const { t } = useLocale();
  return (
    <span className="mono st-wrap">
      {result.values.length > 0
        ? result.values.map((value) => `${t(value.label)} ${value.value.toFixed(3)} ${value.unit}`).join(" · ")
        : wordedCoreMessage(result.message, t)}
    </span>
  );
}

function qualityLine(result: AutoMeasurementToolResult, t: (s: string, v?: Record<string, unknown>) => string): string {
  return t("Quality {quality} · {score}% · {message}", {
    quality: t(upperWord(result.quality.level)),
    score: (result.quality.score * 100).toFixed(0),
    message: wordedCoreMessage(result.message, t),
  });
}

function ToleranceEditor({
  title,
  which,
  tolerance,
  busy,
  onChange,
}: {
  title: string;
  which: ToleranceWhich;
  tolerance: AutoMeasurementTolerance | null;
  busy: boolean;
  onChange: (which: ToleranceWhich, change: Partial<AutoMeasurementTolerance>) => void;
}) {
  const { t } = useLocale();
  const value = tolerance;
  const disabled = busy || !value?.enabled;
  const field = (key: "targetValue" | "tolerancePlus" | "toleranceMinus" | "minimumValue" | "maximumValue", label: string) => (
    <label key={key} className="ws-field">
      {t(label)}
      <input
        type="text"
        inputMode="decimal"
        data-testid={`tolerance-${which}-${key}`}
        disabled={disabled}
        value={value?.[key] == null ? "" : String(value[key])}
        onChange={(event) => onChange(which, { [key]: decimalField(event.target.value) })}
      />
    </label>
  );
  return (
    <div className="st-box" data-testid={`tolerance-${which}`}>
      <div className="ws-heading">
        <span>{t(title)}</span>
        <label className="ws-check">
          <input type="checkbox" checked={value?.enabled ?? false} disabled={busy} onChange={(event) => onChange(which, { enabled: event.target.checked })} />
          {t("Enabled")}
        </label>
      </div>
      <div className="ws-grid">
        <label className="ws-field">
          {t("MODE")}
          <select value={value?.mode ?? "target-plus-minus"} disabled={disabled} onChange={(event) => onChange(which, { mode: event.target.value as AutoMeasurementTolerance["mode"] })}>
            <option value="target-plus-minus">{t("Target +/-")}</option>
            <option value="min-max">{t("Min / Max")}</option>
          </select>
        </label>
        <label className="ws-field">
          {t("UNIT")}
          <select value={value?.unit ?? "mm"} disabled={disabled} onChange={(event) => onChange(which, unitChange(event.target.value))}>
            <option value="mm">mm</option>
            <option value="px">px</option>
          </select>
        </label>
      </div>
      <p className="ws-note st-wrap">{t("Changing the unit clears tolerance values. Enter new values in the selected unit.")}</p>
      <div className="ws-grid">
        {value?.mode === "min-max"
          ? [field("minimumValue", sourceText("MINIMUM")), field("maximumValue", sourceText("MAXIMUM"))]
          : [field("targetValue", sourceText("TARGET")), field("tolerancePlus", sourceText("PLUS")), field("toleranceMinus", sourceText("MINUS"))]}
      </div>
    </div>
  );
}

const EDGE_FIELDS: readonly [EdgeField, string, number, number, number][] = [
  ["threshold", sourceText("EDGE THRESHOLD"), 1, 255, 1],
  ["edgeBandRatio", sourceText("EDGE BAND RATIO"), 0.05, 0.45, 0.01],
  ["minimumEdgePointsPerBand", sourceText("MIN POINTS / BAND"), 3, 200, 1],
  ["maximumEdgePoints", sourceText("MAX EDGE POINTS"), 20, 2000, 10],
];

function ToolEditor(props: AutoMeasurePanelProps & { tool: AutoMeasurementTool }) {
  const { t } = useLocale();
  const { tool, busy } = props;
  const update = props.onUpdateSelectedTool;
  const redrawing = props.redrawingToolId === tool.id;
  return (
    <section className="ws-section" aria-label={t("TOOL CONFIGURATION")} data-testid="tool-configuration">
      <div className="ws-heading">
        <span>{t("TOOL CONFIGURATION")}</span>
      </div>
      <div className="ws-actions">
        {redrawing ? (
          <button type="button" className="button-secondary" disabled={busy} onClick={props.onCancelRedrawSearchRoi}>
            {t("Cancel redraw")}
          </button>
        ) : (
          <button
            type="button"
            className="button-secondary"
            aria-label={t("Redraw selected Auto Measurement Search ROI")}
            data-testid="redraw-search-roi"
            disabled={busy}
            onClick={props.onBeginRedrawSearchRoi}
          >
            {tool.searchRoi ? t("Redraw Search ROI") : t("Draw Search ROI")}
          </button>
        )}
        <button
          type="button"
          className="button-secondary"
          aria-label={t("Delete selected Auto Measurement tool")}
          data-testid="delete-tool"
          disabled={busy}
          onClick={props.onDeleteSelectedTool}
        >
          {t("Delete tool & ROI")}
        </button>
      </div>
      <label className="ws-field">
        {t("NAME")}
        <input type="text" data-testid="tool-name" value={tool.name} disabled={busy} onChange={(event) => update((current) => renamed(current, event.target.value))} />
      </label>
      <div className="ws-grid">
        <label className="ws-field">
          {t("TYPE")}
          <select value={tool.toolType} disabled={busy} data-testid="tool-type" onChange={(event) => update((current) => retyped(current, event.target.value as AutoMeasurementToolType))}>
            {ADDABLE_TYPES.map((type) => (
              <option key={type} value={type}>
                {t(TYPE_LABELS[type])}
              </option>
            ))}
            {tool.toolType === "edge-angle" && <option value="edge-angle">{t(TYPE_LABELS["edge-angle"])}</option>}
          </select>
        </label>
        <label className="ws-field">
          {t("STATE")}
          <span className="ws-check">
            <input type="checkbox" checked={tool.enabled} disabled={busy} onChange={(event) => update((current) => ({ ...current, enabled: event.target.checked }))} />
            {t("Enabled")}
          </span>
        </label>
        {isEdgeType(tool.toolType) && (
          <>
            <label className="ws-field">
              {t("DIRECTION")}
              <select value={tool.direction} disabled={busy} onChange={(event) => update((current) => withDirection(current, event.target.value as AutoMeasurementTool["direction"]))}>
                <option value="horizontal">{t("Horizontal")}</option>
                <option value="vertical">{t("Vertical")}</option>
                <option value="any">{t("Any / unset")}</option>
              </select>
            </label>
            <label className="ws-field">
              {t("POLARITY")}
              <select value={tool.polarity} disabled={busy} onChange={(event) => update((current) => withPolarity(current, event.target.value as AutoMeasurementTool["polarity"]))}>
                <option value="any">{t("Any")}</option>
                <option value="dark-to-light">{t("Dark → Light")}</option>
                <option value="light-to-dark">{t("Light → Dark")}</option>
              </select>
            </label>
          </>
        )}
        {EDGE_FIELDS.map(([field, label, min, max, step]) => (
          <label key={field} className="ws-field">
            {t(label)}
            <input
              type="number"
              data-testid={`edge-${field}`}
              min={min}
              max={max}
              step={step}
              value={tool.edgeSettings[field]}
              disabled={busy || !edgeFieldEnabled(tool.toolType, field)}
              onChange={(event) => {
                const stored = clampEdgeField(field, event.target.valueAsNumber);
                if (stored != null) update((current) => ({ ...current, edgeSettings: { ...current.edgeSettings, [field]: stored } }));
              }}
            />
          </label>
        ))}
        <label className="ws-field">
          {t("PREPROCESS")}
          <span className="ws-check">
            <input
              type="checkbox"
              checked={tool.edgeSettings.smoothingEnabled}
              disabled={busy || !edgeFieldEnabled(tool.toolType, "smoothingEnabled")}
              onChange={(event) => update((current) => ({ ...current, edgeSettings: { ...current.edgeSettings, smoothingEnabled: event.target.checked } }))}
            />
            {t("Smooth 3 × 3")}
          </span>
        </label>
      </div>
      {!isEdgeType(tool.toolType) && (
        <p className="ws-note st-wrap">{t(tool.toolType === "rectangle-width-height" ? RECTANGLE_NOTE : CIRCLE_NOTE)}</p>
      )}
      <label className="ws-field">
        {t("EVALUATION")}
        <select value={tool.evaluationMode} disabled={busy} data-testid="tool-evaluation" onChange={(event) => update((current) => withEvaluation(current, event.target.value as AutoMeasurementTool["evaluationMode"]))}>
          <option value="measure-only">{t("Measure Only")}</option>
          <option value="tolerance-check">{t("Check OK / NG")}</option>
        </select>
      </label>
      {tool.evaluationMode === "tolerance-check" &&
        (tool.toolType === "rectangle-width-height" ? (
          <>
            <ToleranceEditor title={sourceText("WIDTH TOLERANCE")} which="width" tolerance={tool.widthTolerance} busy={busy} onChange={props.onToleranceChange} />
            <ToleranceEditor title={sourceText("HEIGHT TOLERANCE")} which="height" tolerance={tool.heightTolerance} busy={busy} onChange={props.onToleranceChange} />
          </>
        ) : (
          <ToleranceEditor title={sourceText("TOLERANCE")} which="primary" tolerance={tool.tolerance} busy={busy} onChange={props.onToleranceChange} />
        ))}
    </section>
  );
}

function CoordinateForm(props: AutoMeasurePanelProps) {
  const { t } = useLocale();
  const rect = props.selectedTool?.searchRoi?.rect;
  const initial = (): Roi =>
    rect
      ? { ...rect }
      : { x: 0, y: 0, width: Math.max(1, Math.floor(props.frameWidth / 4)), height: Math.max(1, Math.floor(props.frameHeight / 4)) };
  const [entry, setEntry] = useState<Roi>(initial);
  const rectKey = rect ? `${rect.x},${rect.y},${rect.width},${rect.height}` : "";
  useEffect(() => setEntry(initial()), [props.selectedToolId, rectKey, props.frameWidth, props.frameHeight]);
  const disabled = props.busy || !props.currentFrameReady;
  const valid = isValidRect(entry, props.frameWidth, props.frameHeight);
  return (
    <form
      className="ws-list"
      data-testid="search-roi-coordinates"
      onSubmit={(event) => {
        event.preventDefault();
        if (valid && !disabled) props.onSearchRoiCoordinates(entry);
      }}
    >
      <p className="ws-note st-wrap">{t("Enter Search ROI pixel coordinates instead of dragging on the preview.")}</p>
      <RectFields entry={entry} onChange={setEntry} frameWidth={props.frameWidth} frameHeight={props.frameHeight} disabled={disabled} testIdPrefix="search-roi-" />
      <button type="submit" className="button-secondary" data-testid="search-roi-apply" disabled={disabled || !valid}>
        {t("Apply Search ROI coordinates")}
      </button>
    </form>
  );
}

export function AutoMeasurePanel(props: AutoMeasurePanelProps) {
  const { t } = useLocale();
  const { busy, tools, selectedTool, result, calibration } = props;
  const roiCount = tools.filter((tool) => tool.searchRoi != null).length;
  const selectedResult = result?.results.find((entry) => entry.toolId === props.selectedToolId) ?? null;
  const edge = props.edgePreview && props.edgePreview.toolId === props.selectedToolId ? props.edgePreview : null;
  const selectedEnabled = selectedTool?.enabled === true;
  const countLine =
    tools.length === 1
      ? roiCount === 1
        ? sourceText("{tools} tool · {rois} Search ROI defined")
        : sourceText("{tools} tool · {rois} Search ROIs defined")
      : roiCount === 1
        ? sourceText("{tools} tools · {rois} Search ROI defined")
        : sourceText("{tools} tools · {rois} Search ROIs defined");
  return (
    <div className="st-panel" data-testid="auto-measure-panel">
      <section className="ws-section" aria-label={t("AUTO MEASUREMENT")}>
        <div className="ws-heading">
          <span>{t("AUTO MEASUREMENT")}</span>
          <span className="ws-badge" data-testid="auto-tool-count">
            {renderMessage(t, makeMessage(tools.length === 1 ? sourceText("{count} TOOL") : sourceText("{count} TOOLS"), { count: tools.length }))}
          </span>
        </div>
      </section>

      <section className="ws-section" aria-label={t("SHARED CALIBRATION")}>
        <div className="ws-heading">
          <span>{t("SHARED CALIBRATION")}</span>
          <span className="ws-badge">
            {calibration
              ? `${t(props.calibrationQuality ? qualityWord(props.calibrationQuality.quality) : "CALIBRATED")} · ${calibration.millimetersPerPixel.toFixed(6)} mm/px`
              : t("Not calibrated")}
          </span>
        </div>
        <button type="button" className="button-secondary" data-testid="open-calibration" onClick={props.onOpenCalibration}>
          {calibration ? t("Edit shared calibration") : t("Set shared calibration")}
        </button>
        <p className="ws-note st-wrap">
          {t(
            "Manual and Auto Measurement intentionally use the same calibration, matching the Windows workflow. This button opens the shared setup in Manual Measurement; a separate Auto calibration is not required. Pixel results remain available without it; millimeter tolerances require it.",
          )}
        </p>
        {calibration && (
          <p className="ws-row-meta">
            {t("Known {distance} mm · {pixels} px · frame {frame}", {
              distance: calibration.realDistanceMillimeters.toFixed(3),
              pixels: calibration.pixelDistance.toFixed(2),
              frame: props.calibrationQuality?.isFrameSizeMatched ? t("matched") : t("check required"),
            })}
          </p>
        )}
      </section>

      <section
        className={`ws-section st-box st-edge tone-${selectedResult ? statusTone(selectedResult.status) : "muted"}`}
        aria-label={t("Immediate Auto Measurement result")}
        data-testid="latest-test-result"
      >
        <div className="ws-heading">
          <span>{t("LATEST TEST RESULT")}</span>
          {selectedResult && <span className="ws-badge">{t(upperWord(selectedResult.status))}</span>}
        </div>
        {selectedResult ? (
          <>
            <span className="st-wrap">
              {t("Immediate")} · {selectedResult.toolName}
            </span>
            <ResultValues result={selectedResult} />
            <span className="ws-row-meta st-wrap">{qualityLine(selectedResult, t)}</span>
          </>
        ) : (
          <p className="ws-note">{t("Run selected or Run all to show the result here immediately.")}</p>
        )}
      </section>

      <section className="ws-section" aria-label={t("ADD TOOL")}>
        <div className="ws-heading">
          <span>{t("ADD TOOL")}</span>
        </div>
        <div className="st-box">
          <span className="mono">{t("1 TOOL · 1 SEARCH ROI")}</span>
          <span className="ws-row-meta" data-testid="auto-search-roi-line">
            {t(countLine, { tools: tools.length, rois: roiCount })}
          </span>
          <p className="ws-note st-wrap">
            {t(
              "Each tool owns exactly one Search ROI. Creating, redrawing, and deleting are explicit operations; Full mode can run multiple tools and ROIs together.",
            )}
          </p>
          <button type="button" className="button-secondary" data-testid="delete-all-tools" disabled={busy || tools.length === 0} onClick={props.onDeleteAllTools}>
            {t("Delete all tools")}
          </button>
        </div>
        <div className="ws-tools">
          {ADDABLE_TYPES.map((type) => (
            <button
              key={type}
              type="button"
              className="ws-tool"
              aria-label={t("Add {tool} tool", { tool: t(TYPE_LABELS[type]) })}
              aria-pressed={props.pendingToolType === type}
              data-tool-type={type}
              disabled={busy || props.pendingToolType != null}
              onClick={() => props.onAddTool(type)}
            >
              {`+ ${t(TYPE_LABELS[type])}`}
            </button>
          ))}
        </div>
        {props.pendingToolType && (
          <div className="st-box" data-testid="pending-tool">
            <span>{t("{tool} pending", { tool: t(TYPE_LABELS[props.pendingToolType]) })}</span>
            <span className="ws-note">{t("Drag one Search ROI on the preview to create it.")}</span>
            <button type="button" className="button-secondary" onClick={props.onCancelPendingTool}>
              {t("Cancel")}
            </button>
          </div>
        )}
        {(props.pendingToolType != null || props.redrawingToolId != null) && <CoordinateForm {...props} />}
        {tools.length === 0 ? (
          <p className="ws-note">{t("No automatic tools yet.")}</p>
        ) : (
          <div className="ws-list" data-testid="auto-tool-list">
            {tools.map((tool) => (
              <button
                key={tool.id}
                type="button"
                className="ws-list-item"
                aria-current={tool.id === props.selectedToolId ? "true" : undefined}
                disabled={busy}
                data-tool-id={tool.id}
                onClick={() => props.onSelectTool(tool.id)}
              >
                <span className="st-stack">
                  <span className="st-wrap">{tool.name}</span>
                  <span className="ws-list-sub">
                    {t(TYPE_LABELS[tool.toolType])} · {tool.searchRoi ? `${tool.searchRoi.rect.width} × ${tool.searchRoi.rect.height}` : t("NO SEARCH ROI")}
                  </span>
                  <span className="ws-list-sub">{tool.enabled ? t("Enabled") : t("Disabled")}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </section>

      {selectedTool && <ToolEditor {...props} tool={selectedTool} />}

      <section className="ws-section">
        <p className="ws-message st-wrap st-message-line" role="status" aria-live="polite" aria-label={t("Auto Measurement activity")} data-testid="auto-message">
          {props.message != null ? renderMessage(t, props.message) : ""}
        </p>
        <div className="ws-actions">
          <button type="button" className="button-secondary" data-testid="edge-preview" disabled={busy || !props.currentFrameReady || !selectedEnabled || !selectedTool?.searchRoi} onClick={props.onPreviewEdge}>
            {t("Edge Preview")}
          </button>
          <button type="button" className="button-primary" data-testid="run-selected" disabled={busy || !props.currentFrameReady || !selectedEnabled} onClick={() => props.onRun(false)}>
            {busy ? t("Running…") : t("Run selected")}
          </button>
          <button type="button" className="button-primary" data-testid="run-all" disabled={busy || !props.currentFrameReady || tools.length === 0} onClick={() => props.onRun(true)}>
            {t("Run all")}
          </button>
          <button type="button" className="button-secondary" data-testid="repeatability" disabled={busy || !props.currentFrameReady || !selectedEnabled} onClick={props.onRunRepeatability}>
            {t("Repeatability 3×")}
          </button>
        </div>
        {edge && (
          <div className={`st-box st-edge tone-${edge.status === "error" ? "danger" : edge.status === "warning" || edge.status === "not-supported" ? "warning" : "ok"}`} data-testid="edge-preview-block">
            <div className="ws-heading">
              <span>
                {t("EDGE PREVIEW")} · {t(upperWord(edge.status))}
              </span>
            </div>
            <span className="ws-row-meta st-wrap">
              {t("{roi} · {direction} · {polarity} · threshold {threshold}", {
                roi: edge.roiName,
                direction: t(upperWord(edge.direction)),
                polarity: t(upperWord(edge.polarity)),
                threshold: edge.threshold,
              })}
            </span>
            <span className="ws-row-meta">
              {edge.usesPairPreview
                ? t("A {a} pts · B {b} pts · quality {quality}", { a: edge.edgePointCountA, b: edge.edgePointCountB, quality: t(upperWord(edge.edgeQuality)) })
                : t("{count} candidate pts", { count: edge.edgePointCount })}
            </span>
            <span className="ws-note st-wrap">{wordedCoreMessage(edge.message, t)}</span>
          </div>
        )}
        <div className="ws-actions">
          <button type="button" className="button-secondary" data-testid="export-json" disabled={busy || !result} onClick={() => props.onExport("json")}>
            {t("Export JSON")}
          </button>
          <button type="button" className="button-secondary" data-testid="export-csv" disabled={busy || !result} onClick={() => props.onExport("csv")}>
            {t("Export CSV")}
          </button>
          <button type="button" className="button-secondary" data-testid="open-auto-output" disabled={busy || !props.exportReceipt} onClick={props.onOpenOutput}>
            {t("Open output")}
          </button>
        </div>
      </section>

      <section className="ws-section" aria-label={t("RESULTS")}>
        <div className="ws-heading">
          <span>{t("RESULTS")}</span>
          <span className="ws-badge">{result?.results.length ?? 0}</span>
        </div>
        {!result || result.results.length === 0 ? (
          <p className="ws-note">{t("No automatic results yet.")}</p>
        ) : (
          <div className="ws-list" data-testid="auto-results">
            {result.results.map((entry) => {
              const diagnostics = entry.diagnostics;
              const repeatability = diagnostics.repeatability;
              const chips: [string, string, string][] = [
                [sourceText("ROI"), diagnostics.roiQuality.status, chipTone(diagnostics.roiQuality.status)],
                [sourceText("IMAGE"), diagnostics.imageQuality.status, chipTone(diagnostics.imageQuality.status)],
                [sourceText("CONFIDENCE"), diagnostics.confidence.level, chipTone(diagnostics.confidence.level)],
                [sourceText("TRUST"), diagnostics.trustworthiness.status, chipTone(diagnostics.trustworthiness.status)],
              ];
              if (repeatability) chips.push([sourceText("REPEAT"), repeatability.quality, chipTone(repeatability.quality)]);
              return (
                <div key={entry.toolId} className={`st-line st-line-stack tone-${statusTone(entry.status)}`} data-tool-id={entry.toolId}>
                  <span className="st-wrap">
                    {entry.toolName} · {t(upperWord(entry.status))}
                  </span>
                  <ResultValues result={entry} />
                  <span className="ws-row-meta st-wrap">{qualityLine(entry, t)}</span>
                  <span className="ws-actions">
                    {chips.map(([label, status, tone]) => (
                      <span key={label} className={`ws-badge tone-${tone}`} data-chip={label}>
                        {`${t(label)} ${t(upperWord(status))}`}
                      </span>
                    ))}
                  </span>
                  {repeatability && (
                    <span className="ws-row-meta st-wrap">
                      {t("Repeatability {valid}/{requested} valid · {range}", {
                        valid: repeatability.validRuns,
                        requested: repeatability.runsRequested,
                        range: renderMessage(t, rangeText(repeatability)),
                      })}
                    </span>
                  )}
                  <span className="ws-note st-wrap">
                    {t(diagnostics.trustworthiness.mainIssue)} · {t(diagnostics.trustworthiness.nextAction)}
                  </span>
                </div>
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}
