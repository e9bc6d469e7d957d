import { renderMessage, useLocale, type UiMessage } from "../../i18n";
import type { HistoricalArchiveItem } from "../../records";

export interface ArchiveCardProps {
  items: readonly HistoricalArchiveItem[];
  selected: number;
  searched: boolean;
  busy: boolean;
  folder: string | null;
  error: UiMessage | null;
  onFind: () => void;
  onSelect: (index: number) => void;
  onArchive: () => void;
}

/** The archive of existing result folders: find them, pick one, copy its saved files into the archive. */
export function ArchiveCard(props: ArchiveCardProps) {
  const { t } = useLocale();
  return (
    <section className="ws-section" aria-label={t("HISTORICAL RESULTS ARCHIVE")} data-testid="archive-card">
      <div className="ws-heading">
        <span>{t("HISTORICAL RESULTS ARCHIVE")}</span>
      </div>
      <p className="ws-note">{t("Copy the saved files of an existing result folder into the results archive.")}</p>
      <div className="ws-actions">
        <button type="button" className="button-secondary" disabled={props.busy} onClick={props.onFind}>
          {t("Find historical results")}
        </button>
      </div>
      {props.searched && props.items.length === 0 && <p className="ws-note">{t("No archivable results were found.")}</p>}
      {props.items.length > 0 && (
        <>
          <label className="ws-field">
            <span>{t("Historical result")}</span>
            <select
              data-testid="archive-items"
              value={String(props.selected)}
              disabled={props.busy}
              onChange={(event) => props.onSelect(Number(event.target.value))}
            >
              {props.items.map((item, index) => (
                <option key={`${item.kind}:${item.id}`} value={String(index)}>
                  {item.id}
                </option>
              ))}
            </select>
          </label>
          <div className="ws-actions">
            <button type="button" className="button-secondary" disabled={props.busy} onClick={props.onArchive}>
              {t("Archive saved files")}
            </button>
          </div>
        </>
      )}
      {props.folder != null && (
        <p className="ws-message" data-testid="archive-folder">
          {t("Historical files archived to {path}", { path: props.folder })}
        </p>
      )}
      {props.error != null && (
        <p className="ws-alert" role="alert">
          {renderMessage(t, props.error)}
        </p>
      )}
    </section>
  );
}
