import type { ReactNode } from "react";
import { useLocale } from "../i18n";

/** One inspector section of a workspace, in its own colour. */
export function InspectorSection({ tone, title, children }: { tone: string; title: string; children?: ReactNode }) {
  const { t } = useLocale();
  return (
    <section className={`inspector-section tone-${tone}`} aria-label={t(title)}>
      <h2 className="inspector-title">{t(title)}</h2>
      {children}
    </section>
  );
}
