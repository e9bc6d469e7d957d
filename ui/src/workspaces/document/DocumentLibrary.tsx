// The saved-document library of the Recipe and Project workspaces: the
// readable count, the warning about unreadable files, and one button per
// entry (unreadable ones listed, disabled and undated).
import { formatShortDateTime, useLocale } from "../../i18n";
import { readableCount } from "../recipe/rules";

export interface LibraryEntry {
  id: string;
  name: string;
  unreadable: boolean;
  /** The entry's second line when it is readable. */
  detail: string;
  updatedAtMs: number;
}

export interface DocumentLibraryProps {
  kind: "recipe" | "project";
  heading: string;
  unreadableWarning: string;
  emptyText: string;
  entries: readonly LibraryEntry[];
  currentId: string | null;
  disabled: boolean;
  onLoad: (id: string) => void;
}

export function DocumentLibrary(props: DocumentLibraryProps) {
  const { t, locale } = useLocale();
  const idAttribute = props.kind === "recipe" ? "data-recipe-id" : "data-project-id";
  return (
    <section className="ws-section" aria-label={t(props.heading)}>
      <div className="ws-heading">
        <span>{t(props.heading)}</span>
        <span className="ws-badge" data-testid={`${props.kind}-library-count`}>
          {readableCount(props.entries)}
        </span>
      </div>
      {props.entries.some((entry) => entry.unreadable) && <p className="ws-warning st-wrap">{t(props.unreadableWarning)}</p>}
      {props.entries.length === 0 ? (
        <p className="ws-note">{t(props.emptyText)}</p>
      ) : (
        <div className="ws-list" data-testid={`${props.kind}-library`}>
          {props.entries.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className="ws-list-item"
              aria-current={props.currentId === entry.id ? "true" : undefined}
              disabled={props.disabled || entry.unreadable}
              {...{ [idAttribute]: entry.id }}
              onClick={() => props.onLoad(entry.id)}
            >
              <span className="st-stack">
                <span className="st-wrap">{entry.name}</span>
                <span className="ws-list-sub">{entry.unreadable ? t("UNREADABLE — contact support") : entry.detail}</span>
                <span className="ws-list-sub">{entry.unreadable ? "" : formatShortDateTime(entry.updatedAtMs, locale)}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
