import { renderMessage, useLocale, type UiMessage } from "../i18n";
import { statusCardId } from "./derived";

export type StatusCardState = "ok" | "ready" | "warning" | "failed";

export interface StatusMetric {
  label: string;
  value: string;
}

export interface WorkspaceStatusCardProps {
  /** English source title; the element id is made from it, not from the translation. */
  title: string;
  state: StatusCardState;
  resultLabel: string;
  message: UiMessage;
  metrics: readonly StatusMetric[];
}

export function WorkspaceStatusCard({ title, state, resultLabel, message, metrics }: WorkspaceStatusCardProps) {
  const { t } = useLocale();
  return (
    <section id={statusCardId(title)} className={`status-card state-${state}`} aria-label={t(title)}>
      <div className="status-card-head">
        <span className="status-card-title">{t(title)}</span>
        <span className="status-card-caption">{t("WORKSPACE STATUS")}</span>
      </div>
      <div className="status-card-result">{t(resultLabel)}</div>
      <p className="status-card-message">{renderMessage(t, message)}</p>
      <dl className="status-card-metrics">
        {metrics.slice(0, 4).map((metric) => (
          <div key={metric.label} className="status-card-metric">
            <dt>{t(metric.label)}</dt>
            <dd>{metric.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
