import type { ReactNode } from "react";
import { renderMessage, useLocale } from "../i18n";
import type { WorkspaceDefinition } from "../workspaces";
import type { FooterKey } from "./derived";
import { paddedFrameCount } from "./derived";
import { PauseIcon, PlayIcon } from "./icons";
import type { RootState } from "./state";

export interface WorkspaceColumnProps {
  state: RootState;
  workspace: WorkspaceDefinition;
  interactionBusy: boolean;
  onTogglePreview: () => void;
  footerKeys: readonly FooterKey[];
  /** The preview view with the workspace's layers. */
  stage: ReactNode;
  /** Heading actions the workspace adds: "Save frame", "Run inspection". */
  headingActions?: ReactNode;
  /** The Recipe/Project layer bar and the status card, when the workspace shows them. */
  layerBar?: ReactNode;
  statusCard?: ReactNode;
}

export function WorkspaceColumn({
  state,
  workspace,
  interactionBusy,
  onTogglePreview,
  footerKeys,
  stage,
  headingActions,
  layerBar,
  statusCard,
}: WorkspaceColumnProps) {
  const { t } = useLocale();
  const title = workspace.title(state);
  const toggles = workspace.id === "camera" || workspace.id === "inspect";
  return (
    <main className="workspace-column" aria-label={t(workspace.accessibleName)}>
      <div className="workspace-heading">
        <div className="heading-text">
          <span className="heading-eyebrow mono">{t(workspace.eyebrow)}</span>
          <h1 className="heading-title">{title.translatable ? t(title.text) : title.text}</h1>
        </div>
        <div className="heading-actions">
          {headingActions}
          {toggles && (
            <button
              type="button"
              className="button-secondary"
              disabled={interactionBusy}
              aria-busy={state.previewToggleBusy || undefined}
              onClick={onTogglePreview}
            >
              {state.previewRunning ? <PauseIcon /> : <PlayIcon />}
              {state.previewRunning ? t("Pause preview") : t("Resume preview")}
            </button>
          )}
        </div>
      </div>
      <div className="stage">{stage}</div>
      {layerBar}
      {statusCard}
      <div className="stage-footer mono" data-testid="stage-footer">
        {footerKeys.map((key, index) => (
          <span className="footer-key" key={index}>
            <kbd>{t(key.cap)}</kbd>
            <span>{t(key.text)}</span>
          </span>
        ))}
        <span className="footer-frame">
          <span className="footer-frame-label">{t("FRAME")}</span>
          <span className="footer-frame-count" data-testid="frame-count">
            {paddedFrameCount(state.frameCount)}
          </span>
        </span>
      </div>
      {state.stageMessage != null && (
        <p className="stage-message mono" data-testid="stage-message">
          {renderMessage(t, state.stageMessage)}
        </p>
      )}
    </main>
  );
}
