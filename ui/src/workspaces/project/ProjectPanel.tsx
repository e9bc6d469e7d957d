// The Project workspace's inspector panel.
import { renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type { ProjectDocument, ProjectSummary } from "../../records";
import { BatchLockBanner } from "../inspect/BatchLockBanner";
import { DocumentLibrary } from "../document/DocumentLibrary";
import { upperWord } from "../workflow/rules";
import "../camera/workspaces.css";
import "../workflow/station.css";

export interface ProjectPanelProps {
  busy: boolean;
  batchActive: boolean;
  activeBatchId: string | null;
  activeBatchRecipeName: string | null;
  name: string;
  notes: string;
  currentProject: ProjectDocument | null;
  previewOnly: boolean;
  projects: readonly ProjectSummary[];
  frameWidth: number;
  frameHeight: number;
  roiCount: number;
  measurementCount: number;
  message: UiMessage | null;
  onNew: () => void;
  onNameChange: (value: string) => void;
  onNotesChange: (value: string) => void;
  onSave: (copy: boolean) => void;
  onLoad: (projectId: string) => void;
  onImport: () => void;
  onOpenRun: () => void;
}

export function ProjectPanel(props: ProjectPanelProps) {
  const { t } = useLocale();
  const locked = props.busy || props.batchActive;
  return (
    <div className="st-panel" data-testid="project-panel">
      <section className="ws-section" aria-label={t("PROJECT WORKSPACE")}>
        <div className="ws-heading">
          <span>{t("PROJECT WORKSPACE")}</span>
          <button type="button" className="button-secondary" data-testid="project-new" disabled={props.busy} onClick={props.onNew}>
            {t("New")}
          </button>
        </div>
        {props.batchActive && <BatchLockBanner recipeName={props.activeBatchRecipeName ?? ""} onGoToRun={props.onOpenRun} />}
      </section>

      <section className="ws-section" aria-label={t("LOAD PROJECT")}>
        <div className="ws-heading">
          <span>{t("LOAD PROJECT")}</span>
        </div>
        <button
          type="button"
          className="button-secondary"
          data-testid="project-import"
          title={t("Choose a project.json file from the managed library or any accessible folder.")}
          disabled={locked}
          onClick={props.onImport}
        >
          {t("Load project…")}
        </button>
        <p className="ws-note st-wrap">{t("Choose a project.json file, or select a saved Project below.")}</p>
      </section>

      <section className="ws-section">
        <label className="ws-field">
          {t("PROJECT NAME")}
          <input
            type="text"
            data-testid="project-name"
            maxLength={120}
            placeholder={t("e.g. Bearing line A")}
            value={props.name}
            disabled={props.busy}
            onChange={(event) => props.onNameChange(event.target.value)}
          />
        </label>
        <label className="ws-field">
          {t("SETUP NOTES")}
          <textarea
            className="st-textarea"
            data-testid="project-notes"
            rows={4}
            placeholder={t("Fixture, sample, lighting, and operator notes")}
            value={props.notes}
            disabled={props.busy}
            onChange={(event) => props.onNotesChange(event.target.value)}
          />
        </label>
        <p className="ws-row-meta" data-testid="project-summary">
          {props.currentProject ? t("REV {revision}", { revision: props.currentProject.revision }) : t("NEW PROJECT")} ·{" "}
          {t("{width} × {height} · {roiCount} ROI · {measurementCount} MEASURE", {
            width: props.frameWidth,
            height: props.frameHeight,
            roiCount: props.roiCount,
            measurementCount: props.measurementCount,
          })}
        </p>
      </section>

      <section className="ws-section">
        <div className="ws-actions">
          <button type="button" className="button-primary" data-testid="project-save" disabled={props.busy || props.previewOnly} onClick={() => props.onSave(false)}>
            {props.busy ? t("Working…") : t("Save")}
          </button>
          <button
            type="button"
            className="button-secondary"
            data-testid="project-save-as-new"
            disabled={props.busy || props.previewOnly || !props.currentProject}
            onClick={() => props.onSave(true)}
          >
            {t("Save as new")}
          </button>
        </div>
        {props.previewOnly && (
          <p className="ws-warning st-wrap" data-testid="project-read-only">
            {t(
              "This Project is only a read-only preview because its frame size differs. Switch to the saved frame size and load it, or choose New to save the current workspace.",
            )}
          </p>
        )}
        <p className="ws-note st-wrap">{t("Saved projects are refreshed automatically when this workspace opens and after save or load.")}</p>
        {props.message != null && (
          <p className="ws-message st-wrap" role="status" aria-live="polite" data-testid="project-message">
            {renderMessage(t, props.message)}
          </p>
        )}
      </section>

      <DocumentLibrary
        kind="project"
        heading={sourceText("SAVED PROJECTS")}
        unreadableWarning={sourceText(
          "Some saved Projects could not be read. Other Projects are still available. Do not delete these files; contact support for recovery.",
        )}
        emptyText={sourceText("No saved projects yet.")}
        entries={props.projects.map((entry) => ({
          id: entry.projectId,
          name: entry.name,
          unreadable: entry.unreadable,
          detail: `${t(upperWord(entry.mode))} · ${t("REV {revision}", { revision: entry.revision })}`,
          updatedAtMs: entry.updatedAtMs,
        }))}
        currentId={props.currentProject?.projectId ?? null}
        disabled={locked}
        onLoad={props.onLoad}
      />
    </div>
  );
}
