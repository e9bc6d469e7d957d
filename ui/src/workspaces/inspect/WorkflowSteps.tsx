import { useLocale } from "../../i18n";
import type { WorkflowStep } from "./rules";

/** A workflow status: its heading, its label and the steps with their state colours. */
export function WorkflowSteps({ heading, label, steps, testId }: { heading: string; label: string; steps: readonly WorkflowStep[]; testId: string }) {
  const { t } = useLocale();
  return (
    <div className="ws-section" data-testid={testId}>
      <div className="ws-heading">
        <span>{t(heading)}</span>
        <span className="ws-badge tone-accent">{t(label)}</span>
      </div>
      <ol className="ws-steps">
        {steps.map((step) => (
          <li key={step.label} className={`ws-step state-${step.state}`} data-state={step.state}>
            <span>{t(step.label)}</span>
            <span className="mono">{t(step.status)}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}
