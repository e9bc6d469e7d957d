import { LanguageSelect, TextSizeSelect, useLocale, type UiTextSize } from "../i18n";
import type { Derived } from "./derived";
import { frameSourceBlock, topBarMode, topBarWorkspaceName } from "./derived";
import { BrandMark } from "./icons";
import type { RootState } from "./state";

export function TopBar({
  state,
  derived,
  onTextSize,
}: {
  state: RootState;
  derived: Derived;
  onTextSize: (size: UiTextSize) => void;
}) {
  const { t } = useLocale();
  const name = topBarWorkspaceName(state);
  const mode = topBarMode(state, derived);
  const source = frameSourceBlock(state.systemStatus, state.cameraStatus);
  return (
    <header className="top-bar">
      <div className="brand">
        <BrandMark />
        <div className="brand-words">
          <span className="brand-name">ORVANEL</span>
          <span className="brand-tagline">{t("INSPECTION STUDIO")}</span>
        </div>
      </div>
      <div className="top-block workspace-block">
        <span className="top-block-caption">{t("WORKSPACE")}</span>
        <span className="top-block-value" data-testid="workspace-name">
          {name.translatable ? t(name.text) : name.text}
        </span>
        <span className="top-block-mode mono" data-testid="workspace-mode">
          {t(mode.mode)} {t("MODE")}
          {mode.mark?.kind === "stale" && (
            <>
              {" · "}
              <span className="mark-danger">{t("RESULT STALE")}</span>
            </>
          )}
          {mode.mark?.kind === "unsaved" && (
            <>
              {" · "}
              <span className="mark-warning">{t("UNSAVED CHANGES")}</span>
            </>
          )}
          {mode.mark?.kind === "revision" && (
            <>
              {" · "}
              {t("REV")} {mode.mark.revision}
            </>
          )}
        </span>
      </div>
      <div className="top-block source-block">
        <span className="top-block-caption">{t("FRAME SOURCE")}</span>
        <span className={`top-block-value source-${source.tone}`} data-testid="frame-source">
          <span className={`dot dot-${source.tone}`} aria-hidden="true" />
          {source.translatable ? t(source.label) : source.label}
        </span>
      </div>
      <div className="top-controls">
        <LanguageSelect className="top-select" />
        <TextSizeSelect className="top-select" value={state.uiTextSize} onChange={onTextSize} />
      </div>
    </header>
  );
}
