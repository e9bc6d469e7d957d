// The Recipe workspace's inspector panel, the replace dialog shared with the
// Project workspace, and the configuration preview's layer bar.
import { ModalDialog } from "../../app/ModalDialog";
import { BatchLockBanner } from "../inspect/BatchLockBanner";
import { DocumentLibrary } from "../document/DocumentLibrary";
import { localizeValidationIssue, renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type { RecipeDocument, RecipeExecutionPreview, RecipeSummary, RecipeValidationResult, ReportDefinition } from "../../records";
import "../camera/workspaces.css";
import "../workflow/station.css";
import { upperWord, wordedCoreLine } from "../workflow/rules";
import type { LayerVisibility } from "./slice";
import { recipeSummaryLine, roleLabel, severityTone, type LayerCounts } from "./rules";

export type ReportOption = "includePdf" | "includeCsv" | "includeAnnotatedImage";

export interface RecipePanelProps {
  busy: boolean;
  saveBlockedWhileRunning: boolean;
  loading: boolean;
  batchActive: boolean;
  activeBatchId: string | null;
  activeBatchRecipeName: string | null;
  name: string;
  description: string;
  notes: string;
  currentRecipe: RecipeDocument | null;
  previewOnly: boolean;
  recipeDirty: boolean;
  workspaceRoiCount: number;
  reportDefinition: ReportDefinition;
  workspaceRecipeAvailable: boolean;
  message: UiMessage | null;
  validation: RecipeValidationResult | null;
  preview: RecipeExecutionPreview | null;
  recipes: readonly RecipeSummary[];
  onNew: () => void;
  onNameChange: (value: string) => void;
  onDescriptionChange: (value: string) => void;
  onNotesChange: (value: string) => void;
  onReportEnabledChange: (enabled: boolean) => void;
  onReportOptionChange: (key: ReportOption, value: boolean) => void;
  onSave: (saveAsNew: boolean) => void;
  onOpenFolder: () => void;
  onCheckSetup: () => void;
  onPreviewSteps: () => void;
  onLoad: (recipeId: string) => void;
  onImport: () => void;
  onOpenRun: () => void;
}

const REPORT_OPTIONS: readonly [ReportOption, string][] = [
  ["includePdf", "PDF"],
  ["includeCsv", "CSV"],
  ["includeAnnotatedImage", sourceText("Annotated image")],
];

export function RecipePanel(props: RecipePanelProps) {
  const { t } = useLocale();
  const locked = props.busy || props.batchActive;
  const saveDisabled = props.busy || props.saveBlockedWhileRunning || props.batchActive || props.previewOnly;
  const report = props.reportDefinition;
  return (
    <div className="st-panel" data-testid="recipe-panel">
      <section className="ws-section" aria-label={t("RECIPE SETUP")}>
        <div className="ws-heading">
          <span>{t("RECIPE SETUP")}</span>
          <button type="button" className="button-secondary" data-testid="recipe-new" disabled={locked} onClick={props.onNew}>
            {t("New")}
          </button>
        </div>
        {props.batchActive && <BatchLockBanner recipeName={props.activeBatchRecipeName ?? ""} onGoToRun={props.onOpenRun} />}
      </section>

      <section className="ws-section" aria-label={t("LOAD RECIPE")}>
        <div className="ws-heading">
          <span>{t("LOAD RECIPE")}</span>
        </div>
        <button
          type="button"
          className="button-secondary"
          data-testid="recipe-import"
          title={t("Choose a recipe.json file from the managed library or any accessible folder.")}
          disabled={locked}
          onClick={props.onImport}
        >
          {props.loading ? t("Loading recipe…") : t("Load recipe…")}
        </button>
        <p className="ws-note st-wrap">
          {props.recipeDirty ? t("Loading replaces unsaved setup changes.") : t("Choose a recipe.json file, or select a saved Recipe below.")}
        </p>
      </section>

      <section className="ws-section">
        <label className="ws-field">
          {t("RECIPE NAME")}
          <input
            type="text"
            data-testid="recipe-name"
            maxLength={120}
            placeholder={t("e.g. Bearing final inspection")}
            value={props.name}
            disabled={locked}
            onChange={(event) => props.onNameChange(event.target.value)}
          />
        </label>
        <label className="ws-field">
          {t("DESCRIPTION")}
          <input
            type="text"
            data-testid="recipe-description"
            placeholder={t("Reusable setup purpose")}
            value={props.description}
            disabled={locked}
            onChange={(event) => props.onDescriptionChange(event.target.value)}
          />
        </label>
        <label className="ws-field">
          {t("NOTES")}
          <textarea
            className="st-textarea"
            data-testid="recipe-notes"
            rows={3}
            placeholder={t("Fixture and process notes")}
            value={props.notes}
            disabled={locked}
            onChange={(event) => props.onNotesChange(event.target.value)}
          />
        </label>
        <p className="ws-row-meta" data-testid="recipe-summary">
          {renderMessage(t, recipeSummaryLine(props.currentRecipe, props.workspaceRoiCount))}
        </p>
      </section>

      <section className="ws-section" aria-label={t("REPORT OUTPUTS")}>
        <div className="ws-heading">
          <span>{t("REPORT OUTPUTS")}</span>
        </div>
        <div className="ws-actions">
          <label className="ws-check">
            <input type="checkbox" checked={report.enabled} disabled={locked} onChange={(event) => props.onReportEnabledChange(event.target.checked)} />
            {t("Enabled")}
          </label>
          {REPORT_OPTIONS.map(([key, label]) => (
            <label key={key} className="ws-check">
              <input
                type="checkbox"
                checked={report[key]}
                disabled={locked || !report.enabled}
                onChange={(event) => props.onReportOptionChange(key, event.target.checked)}
              />
              {t(label)}
            </label>
          ))}
        </div>
      </section>

      <section className="ws-section">
        <div className="ws-actions">
          <button type="button" className="button-primary" data-testid="recipe-save" disabled={saveDisabled} onClick={() => props.onSave(false)}>
            {props.busy && !props.loading ? t("Working…") : t("Save")}
          </button>
          <button
            type="button"
            className="button-secondary"
            data-testid="recipe-save-as-new"
            disabled={saveDisabled || !props.currentRecipe}
            onClick={() => props.onSave(true)}
          >
            {t("Save as new")}
          </button>
          <button type="button" className="button-secondary" data-testid="recipe-open-folder" disabled={props.busy || !props.currentRecipe} onClick={props.onOpenFolder}>
            {t("Open folder")}
          </button>
        </div>
        {props.previewOnly && (
          <p className="ws-warning st-wrap" data-testid="recipe-read-only">
            {t(
              "This Recipe is only a read-only preview because its frame size differs. Switch to the saved frame size and load it, or choose New to save the current workspace.",
            )}
          </p>
        )}
        <p className="ws-note st-wrap">
          {t("Saved recipes are refreshed automatically when this workspace opens and after save or load. Use Open folder for the current recipe files.")}
        </p>
        <div className="ws-actions">
          <button type="button" className="button-secondary" data-testid="recipe-check" disabled={props.busy || !props.workspaceRecipeAvailable} onClick={props.onCheckSetup}>
            {t("Check setup")}
          </button>
          <button
            type="button"
            className="button-secondary"
            data-testid="recipe-preview-steps"
            disabled={props.busy || !props.workspaceRecipeAvailable}
            onClick={props.onPreviewSteps}
          >
            {t("Preview steps")}
          </button>
        </div>
        <p className="ws-message st-wrap st-message-line" role="status" aria-live="polite" data-testid="recipe-message">
          {props.message != null ? renderMessage(t, props.message) : ""}
        </p>
      </section>

      {props.validation && (
        <section className={`ws-section st-box st-edge tone-${severityTone(props.validation.severity)}`} data-testid="recipe-validation">
          <div className="ws-heading">
            <span>{t("SETUP CHECK")}</span>
            <span className={`ws-badge tone-${severityTone(props.validation.severity)}`}>{t(upperWord(props.validation.severity))}</span>
          </div>
          {props.validation.issues.length === 0 ? (
            <p className="ws-note">{t("All configured branches are ready.")}</p>
          ) : (
            <ul className="ws-list">
              {props.validation.issues.map((issue, index) => (
                <li key={`${issue.code}-${index}`} className={`st-line st-line-stack tone-${severityTone(issue.severity)}`}>
                  <span className="ws-row-meta">{t(upperWord(issue.category))}</span>
                  <span className="st-wrap">{localizeValidationIssue(issue, t)}</span>
                  {issue.nextAction && <span className="ws-note st-wrap">{t(issue.nextAction)}</span>}
                </li>
              ))}
            </ul>
          )}
          <DiagnosticLines summary={sourceText("Full setup diagnostics · {count} lines")} lines={props.validation.summaryLines} />
        </section>
      )}

      {props.preview && (
        <section className={`ws-section st-box st-edge tone-${severityTone(props.preview.severity)}`} data-testid="recipe-execution-preview">
          <div className="ws-heading">
            <span>{t("EXECUTION PREVIEW")}</span>
            <span className={`ws-badge tone-${severityTone(props.preview.severity)}`}>{t(upperWord(props.preview.severity))}</span>
          </div>
          <ol className="ws-list">
            {props.preview.steps.map((step) => (
              <li key={step.stepIndex} className={`st-line st-line-stack tone-${severityTone(step.severity)}`}>
                <span className="st-wrap">
                  {step.stepIndex + 1}. {t(step.title)}
                </span>
                <span className="ws-row-meta st-wrap">{t(step.statusText)}</span>
                {step.detailLines.map((line, index) => (
                  <span key={index} className="ws-note st-wrap">
                    {wordedCoreLine(line, t)}
                  </span>
                ))}
              </li>
            ))}
          </ol>
          <DiagnosticLines summary={sourceText("Full execution diagnostics · {count} lines")} lines={props.preview.summaryLines} />
        </section>
      )}

      <DocumentLibrary
        kind="recipe"
        heading={sourceText("SAVED RECIPE LIBRARY")}
        unreadableWarning={sourceText(
          "Some saved Recipes could not be read. Other Recipes are still available. Do not delete these files; contact support for recovery.",
        )}
        emptyText={sourceText("No saved recipes yet.")}
        entries={props.recipes.map((entry) => ({
          id: entry.recipeId,
          name: entry.name,
          unreadable: entry.unreadable,
          detail: `${t(upperWord(entry.mode))} · ${t(roleLabel(entry.automationRole))}`,
          updatedAtMs: entry.updatedAtMs,
        }))}
        currentId={props.currentRecipe?.recipeId ?? null}
        disabled={locked}
        onLoad={props.onLoad}
      />
    </div>
  );
}

/** A folded list of the core's summary lines, each worded for the locale. */
function DiagnosticLines({ summary, lines }: { summary: string; lines: readonly string[] }) {
  const { t } = useLocale();
  return (
    <details>
      <summary className="ws-toggle">{t(summary, { count: lines.length })}</summary>
      <ul className="ws-list">
        {lines.map((line, index) => (
          <li key={index} className="ws-row-meta st-wrap">
            {wordedCoreLine(line, t)}
          </li>
        ))}
      </ul>
    </details>
  );
}

/** Asks before unsaved setup is replaced: Cancel (focused, and Escape), Go to Save, Replace without saving. */
export function ReplaceDialog({ onCancel, onGoToSave, onReplace }: { onCancel: () => void; onGoToSave: () => void; onReplace: () => void }) {
  return (
    <ModalDialog
      title={sourceText("Replace the current setup?")}
      text={sourceText(
        "You have unsaved setup changes. Replacing the setup will discard them. Save your Project or Recipe first, then choose the file again; or continue without saving.",
      )}
      onCancel={onCancel}
      actions={[
        { label: sourceText("Cancel"), onClick: onCancel, kind: "secondary", autoFocus: true },
        { label: sourceText("Go to Save"), onClick: onGoToSave, kind: "secondary" },
        { label: sourceText("Replace without saving"), onClick: onReplace, kind: "primary" },
      ]}
    />
  );
}

const LAYERS: readonly [keyof LayerVisibility, string][] = [
  ["inspection", sourceText("Inspection ROI")],
  ["calibration", sourceText("Calibration")],
  ["manualMeasurement", sourceText("Manual Measure")],
  ["autoMeasurement", sourceText("Auto Search ROI")],
];

/** The configuration preview's layer bar under the stage of the Recipe and Project workspaces. */
export function LayerBarView({
  description,
  counts,
  visibility,
  layers,
  onToggle,
}: {
  description: UiMessage;
  counts: LayerCounts;
  visibility: LayerVisibility;
  layers: readonly (keyof LayerVisibility)[];
  onToggle: (key: keyof LayerVisibility, value: boolean) => void;
}) {
  const { t } = useLocale();
  return (
    <div className="st-layer-bar" role="group" aria-label={t("Configuration preview layers")} data-testid="layer-bar">
      <span className="mono">{t("CONFIGURATION PREVIEW")}</span>
      <span className="st-wrap" data-testid="layer-bar-description">
        {renderMessage(t, description)}
      </span>
      {LAYERS.filter(([key]) => layers.includes(key)).map(([key, label]) => (
        <label key={key} className="ws-check" data-layer={key} data-count={counts[key]}>
          <input type="checkbox" checked={visibility[key]} disabled={counts[key] === 0} onChange={(event) => onToggle(key, event.target.checked)} />
          {t(label)} {counts[key]}
        </label>
      ))}
    </div>
  );
}
