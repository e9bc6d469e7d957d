import { useLocale } from "../../i18n";

/** Shown in the setup workspaces while a Batch runs: the Recipe is locked until the Batch ends in Run. */
export function BatchLockBanner({ recipeName, onGoToRun }: { recipeName: string; onGoToRun: () => void }) {
  const { t } = useLocale();
  return (
    <div className="ws-lock-banner" role="status" data-testid="batch-lock-banner">
      <span>{t("Recipe '{name}' is locked by the active Batch. End the Batch in Run before changing setup.", { name: recipeName })}</span>
      <button type="button" className="button-secondary" onClick={onGoToRun}>
        {t("Go to Run · End batch")}
      </button>
    </div>
  );
}
