import { useLocale } from "../i18n";
import { WORKSPACES, type WorkspaceDefinition } from "../workspaces";
import { BookIcon } from "./icons";
import type { WorkspaceId } from "./state";

function RailItem({
  workspace,
  active,
  onSelect,
}: {
  workspace: WorkspaceDefinition;
  active: boolean;
  onSelect: (id: WorkspaceId) => void;
}) {
  const { t } = useLocale();
  return (
    <li>
      <button
        type="button"
        className={active ? "rail-item active" : "rail-item"}
        aria-label={t(workspace.accessibleName)}
        aria-current={active ? "page" : undefined}
        onClick={() => onSelect(workspace.id)}
      >
        <span className="rail-label mono">{workspace.label}</span>
        <span className="rail-text">
          <span className="rail-name">{t(workspace.name)}</span>
          <span className="rail-subtitle">{t(workspace.subtitle)}</span>
        </span>
      </button>
    </li>
  );
}

export function Rail({
  workspace,
  onSelect,
  onUserManual,
}: {
  workspace: WorkspaceId;
  onSelect: (id: WorkspaceId) => void;
  onUserManual: () => void;
}) {
  const { t } = useLocale();
  const group = (which: "setup" | "run") => WORKSPACES.filter((entry) => entry.group === which);
  return (
    <aside className="rail">
      <nav className="rail-group" aria-label={t("Setup workspaces")}>
        <span className="rail-group-label">{t("SETUP")}</span>
        <ul>
          {group("setup").map((entry) => (
            <RailItem key={entry.id} workspace={entry} active={entry.id === workspace} onSelect={onSelect} />
          ))}
        </ul>
      </nav>
      <nav className="rail-group" aria-label={t("Run workspace")}>
        <span className="rail-group-label">{t("RUN")}</span>
        <ul>
          {group("run").map((entry) => (
            <RailItem key={entry.id} workspace={entry} active={entry.id === workspace} onSelect={onSelect} />
          ))}
        </ul>
      </nav>
      <div className="rail-note">
        <button type="button" className="button-secondary rail-manual" onClick={onUserManual}>
          <BookIcon />
          {t("User manual")}
        </button>
      </div>
    </aside>
  );
}
