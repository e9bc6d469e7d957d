import { renderMessage, useLocale } from "../i18n";
import type { RootState } from "./state";

export function StatusBar({ state }: { state: RootState }) {
  const { t } = useLocale();
  const attention = state.cameraStatus?.lifecycle === "error";
  return (
    <footer className="status-bar">
      <div className="status-left">
        <span className={attention ? "dot dot-danger" : "dot dot-success"} aria-hidden="true" />
        <span data-testid="camera-state">{attention ? t("Camera needs attention") : t("Ready")}</span>
      </div>
      <div className="status-centre">
        {state.errorLine != null ? (
          <span className="status-error" role="alert" data-testid="error-line">
            {renderMessage(t, state.errorLine)}
          </span>
        ) : (
          <span className="status-quiet" data-testid="error-line">
            {t("No active warnings")}
          </span>
        )}
      </div>
      <div className="status-right" data-testid="app-version">
        {"ORVANEL Studio "}
        <strong>v{state.systemStatus?.appVersion}</strong>
      </div>
    </footer>
  );
}
