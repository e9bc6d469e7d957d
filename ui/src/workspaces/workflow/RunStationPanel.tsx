// The Run station's inspector panel: readiness, the run and job report
// actions, the active and last Batch, the latest result and the diagnostics.
import { formatShortDateTime, renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type {
  BatchRunItem,
  BatchSessionInfo,
  BatchWorkspace,
  ManualMeasurementResult,
  ReportArtifactReceipt,
  WorkflowOverview,
  WorkflowRunHistoryItem,
  WorkflowRunResult,
} from "../../records";
import { metricText } from "../measure/rules";
import "../camera/workspaces.css";
import "./station.css";
import {
  batchItemLine,
  durationText,
  lastBatchOfRecipe,
  mainIssue,
  nextAction,
  percent,
  readinessLine,
  readinessPill,
  reportLine,
  resultSummary,
  resultTone,
  statusTone,
  stepIndexText,
  timingProfile,
  toolLine,
  toolRowTone,
  toolValues,
  treeRows,
  treeTone,
  treeTooltip,
  upperWord,
  wordedCoreLine,
} from "./rules";

export interface RunStationPanelProps {
  overview: WorkflowOverview | null;
  result: WorkflowRunResult | null;
  resultIsStale: boolean;
  resultRecovered: boolean;
  history: readonly WorkflowRunHistoryItem[];
  batchWorkspace: BatchWorkspace | null;
  recipeDirty: boolean;
  workflowBusy: boolean;
  currentFrameReady: boolean;
  batchBusy: boolean;
  currentRecipeAvailable: boolean;
  currentRecipeId: string | null;
  savedRecipeHasManualDefinitions: boolean;
  manualMeasurementResults: readonly ManualMeasurementResult[];
  reconciliationOperationId: string | null;
  workflowMessage: UiMessage;
  batchMessage: UiMessage | null;
  batchRecoveryNeeded: boolean;
  jobReport: ReportArtifactReceipt | null;
  jobReportBusy: boolean;
  onRun: () => void;
  onRecoverPendingRun: () => void;
  onRefresh: () => void;
  onReconcile: () => void;
  onStartBatch: () => void;
  onEndBatch: () => void;
  onOpenBatch: (batchId: string) => void;
  onOpenBatchRun: (batchId: string, runId: string) => void;
  onOpenWorkflowRun: (runId: string) => void;
  onExportJobReport: () => void;
  onOpenJobReport: () => void;
}

export function BatchSessionCard({ batch }: { batch: BatchSessionInfo }) {
  const { t } = useLocale();
  const auto = batch.autoMeasurementSummary;
  const cells: [string, string][] = [
    [sourceText("TOTAL"), String(batch.totalCount)],
    [sourceText("PASS"), String(batch.passCount)],
    [sourceText("FAIL"), String(batch.failCount)],
    [sourceText("WARNING"), String(batch.warningCount)],
    [sourceText("ERROR"), String(batch.errorCount)],
    [sourceText("PASS RATE"), percent(batch.passRate)],
    [sourceText("AUTO OK"), String(auto.okCount)],
    [sourceText("AUTO NG"), String(auto.ngCount)],
    [sourceText("AUTO OK RATE"), auto.okRate == null ? "-" : percent(auto.okRate)],
  ];
  return (
    <div className={`ws-row st-edge tone-${statusTone(batch.status)}`} data-testid="batch-card" data-batch-id={batch.batchId}>
      <div className="ws-row-head mono">
        <span>{batch.batchId}</span>
      </div>
      <div className="ws-row-meta">
        {batch.recipeName} · {t(upperWord(batch.status))}
      </div>
      <dl className="st-grid-3">
        {cells.map(([label, value]) => (
          <div key={label}>
            <dt>{t(label)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="ws-row-meta">
        {batch.exports.length > 0 ? `${t("EXPORTS")} · ${batch.exports.join(" · ")}` : `${t("EXPORTS")} · ${t("JSON / CSV pending first run")}`}
      </div>
    </div>
  );
}

function BatchRunButtons({ batch, disabled, onOpen, empty }: { batch: BatchSessionInfo; disabled: boolean; onOpen: (batchId: string, runId: string) => void; empty: string }) {
  const { t, locale } = useLocale();
  const items: BatchRunItem[] = [...batch.runItems].reverse();
  if (items.length === 0) return <p className="ws-note">{t(empty)}</p>;
  return (
    <div className="ws-list" data-testid="batch-run-items">
      {items.map((item) => (
        <button
          key={item.runId}
          type="button"
          className={`ws-list-item st-edge tone-${statusTone(item.workflowStatus)}`}
          disabled={disabled}
          data-run-id={item.runId}
          onClick={() => onOpen(batch.batchId, item.runId)}
        >
          <span className="st-stack">
            <span className="mono">
              {formatShortDateTime(item.startedAtMs, locale)} · {t(upperWord(item.workflowStatus))}
            </span>
            <span className="ws-list-sub st-wrap">{batchItemLine(item, t)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

export function WorkflowTreeBranch({ rows }: { rows: ReturnType<typeof treeRows> }) {
  const { t } = useLocale();
  return (
    <ul className="st-tree" data-testid="workflow-tree">
      {rows.map(({ node, depth }) => (
        <li
          key={`${depth}-${node.nodeId}`}
          className={`st-tree-row tone-${treeTone(node.status)}`}
          style={{ paddingLeft: `${depth * 10}px` }}
          title={treeTooltip(node, t)}
          data-depth={depth}
        >
          <span className="st-wrap">
            {t(node.title)}
            {node.message ? ` · ${wordedCoreLine(node.message, t)}` : ""}
          </span>
          <span className="mono">{t(upperWord(node.status))}</span>
        </li>
      ))}
    </ul>
  );
}

export function RunStationPanel(props: RunStationPanelProps) {
  const { t, locale } = useLocale();
  const { overview, result, resultIsStale: stale, resultRecovered: recovered, batchWorkspace } = props;
  const pill = readinessPill(overview);
  const reconciliation = props.reconciliationOperationId;
  const readinessStatus = overview?.readiness.status;
  const runDisabled =
    props.workflowBusy ||
    !props.currentFrameReady ||
    reconciliation != null ||
    !props.currentRecipeAvailable ||
    props.recipeDirty ||
    readinessStatus === "cannot-run" ||
    overview?.validation.severity === "failed";
  const activeBatch = batchWorkspace?.activeBatch ?? null;
  const lastBatch = lastBatchOfRecipe(batchWorkspace?.lastBatch ?? null, props.currentRecipeId);
  const openableBatch = activeBatch ?? lastBatch;
  const recentBatches = batchWorkspace?.recentBatches ?? [];
  const inspection = result?.inspectionResult ?? null;
  const auto = result?.autoMeasurementResult ?? null;
  const reportText = result ? reportLine(result, t) : null;
  return (
    <div className="st-panel" data-testid="run-station">
      <section className="ws-section" aria-label={t("RUN STATION")}>
        <div className="ws-heading">
          <span>{t("RUN STATION")}</span>
          <span className={`ws-badge tone-${pill.tone}`} data-testid="readiness-pill">
            {t(pill.word)}
          </span>
        </div>
        <div className={`st-box st-edge tone-${pill.tone}`} data-testid="readiness-box">
          <p className="ws-message st-wrap">{readinessLine(overview, t)}</p>
          <p className="ws-note st-wrap">
            {t("Next action: {action}", { action: overview ? t(overview.readiness.nextAction) : t("Load Recipe") })}
          </p>
          {props.recipeDirty && <p className="ws-warning">{t("Current workspace differs from the saved recipe. Save before running.")}</p>}
        </div>
        {props.savedRecipeHasManualDefinitions && (
          <p className="ws-note st-wrap">
            {t(
              "This saved recipe stores manual measurement definitions. They are kept for the Measure workspace and are not included in the automatic run's pass/fail result.",
            )}
          </p>
        )}
        <div className="ws-actions">
          <button type="button" className="button-primary" data-testid="run-current-recipe" disabled={runDisabled} onClick={props.onRun}>
            {props.workflowBusy ? t("Running…") : t("Run current recipe")}
          </button>
          <button type="button" className="button-secondary" data-testid="refresh-readiness" disabled={props.workflowBusy} onClick={props.onRefresh}>
            {t("Refresh readiness")}
          </button>
          {reconciliation != null && (
            <button type="button" className="button-secondary" data-testid="reconcile" disabled={props.workflowBusy} onClick={props.onReconcile}>
              {t("Reconcile unresolved outcome")}
            </button>
          )}
        </div>
        {reconciliation != null && (
          <p className="ws-warning st-wrap">
            {t(
              "This action records that an operator checked the unknown physical outcome for operation {operation}. It does not create or recover a result.",
              { operation: reconciliation },
            )}
          </p>
        )}
        <p className="ws-message st-wrap" role="status" aria-live="polite" data-testid="workflow-message">
          {renderMessage(t, props.workflowMessage)}
        </p>
      </section>

      <section className="ws-section" aria-label={t("UNIFIED JOB REPORT")}>
        <div className="ws-heading">
          <span>{t("UNIFIED JOB REPORT")}</span>
          <span className="ws-badge">{props.jobReport ? t("EXPORTED") : t("CURRENT RESULTS")}</span>
        </div>
        <p className="ws-note st-wrap">
          {t(
            "Combines the latest Inspection, Manual Measurement, Auto Measurement, and Workflow results in one versioned JSON / CSV / PDF package. Evidence-bearing child report IDs are retained for traceability.",
          )}
        </p>
        <div className="ws-actions">
          <button
            type="button"
            className="button-primary"
            data-testid="export-job-report"
            disabled={props.jobReportBusy || props.workflowBusy || stale || recovered}
            onClick={props.onExportJobReport}
          >
            {props.jobReportBusy ? t("Exporting…") : t("Export Job Report")}
          </button>
          <button
            type="button"
            className="button-secondary"
            data-testid="open-job-report"
            disabled={props.jobReportBusy || !props.jobReport}
            onClick={props.onOpenJobReport}
          >
            {t("Open Job Report")}
          </button>
        </div>
        {props.jobReport && <p className="ws-message st-wrap">{props.jobReport.outputFolder}</p>}
      </section>

      <section className="ws-section" aria-label={t("ACTIVE BATCH")}>
        <div className="ws-heading">
          <span>{t("ACTIVE BATCH")}</span>
          <span className={`ws-badge ${activeBatch ? "tone-ok" : ""}`}>{activeBatch ? t("ACTIVE") : t("NOT STARTED")}</span>
        </div>
        {activeBatch ? (
          <BatchSessionCard batch={activeBatch} />
        ) : (
          <p className="ws-note">{t("No batch is active. Start one to accumulate new Workflow runs.")}</p>
        )}
        <div className="ws-actions">
          <button
            type="button"
            className="button-primary"
            data-testid="start-batch"
            disabled={props.batchBusy || props.workflowBusy || reconciliation != null || activeBatch != null || !props.currentRecipeAvailable || props.recipeDirty}
            onClick={props.onStartBatch}
          >
            {t("Start batch")}
          </button>
          <button
            type="button"
            className="button-secondary st-amber"
            data-testid="end-batch"
            disabled={props.batchBusy || props.workflowBusy || reconciliation != null || activeBatch == null}
            onClick={props.onEndBatch}
          >
            {t("End batch")}
          </button>
          <button
            type="button"
            className="button-secondary"
            data-testid="open-batch-output"
            disabled={props.batchBusy || openableBatch == null}
            onClick={() => openableBatch && props.onOpenBatch(openableBatch.batchId)}
          >
            {activeBatch ? t("Open active output") : t("Open latest batch output")}
          </button>
        </div>
        {props.batchMessage != null && (
          <p className="ws-message st-wrap" role="status" data-testid="batch-message">
            {renderMessage(t, props.batchMessage)}
          </p>
        )}
        {props.batchRecoveryNeeded && (
          <button
            type="button"
            className="button-secondary"
            data-testid="recover-pending-run"
            disabled={props.workflowBusy || !props.currentRecipeAvailable}
            onClick={props.onRecoverPendingRun}
          >
            {t("Recover pending run")}
          </button>
        )}
      </section>

      <details className="ws-section" data-testid="batch-archive">
        <summary className="ws-toggle">{t("Batch run history and archive")}</summary>
        <div className="ws-heading">
          <span>
            {t("CURRENT BATCH RUNS")} {activeBatch ? activeBatch.runItems.length : 0}
          </span>
          <span className="ws-badge">{t("ACTIVE ONLY")}</span>
        </div>
        {activeBatch ? (
          <BatchRunButtons batch={activeBatch} disabled={props.batchBusy} onOpen={props.onOpenBatchRun} empty={sourceText("No runs in the active batch.")} />
        ) : (
          <p className="ws-note">{t("No runs in the active batch.")}</p>
        )}
        <div className="ws-heading">
          <span className="st-heading-label">{t("LAST COMPLETED BATCH")}</span>
          <span className="ws-badge mono st-id" data-testid="last-batch-id">
            {lastBatch ? lastBatch.batchId : t("NONE")}
          </span>
        </div>
        {lastBatch ? (
          <>
            <BatchSessionCard batch={lastBatch} />
            <button type="button" className="button-secondary" data-testid="open-completed-output" disabled={props.batchBusy} onClick={() => props.onOpenBatch(lastBatch.batchId)}>
              {t("Open completed output")}
            </button>
            <div className="ws-heading">
              <span>
                {t("LAST COMPLETED RUNS")} {lastBatch.runItems.length}
              </span>
              <span className="ws-badge">{t("ARCHIVE")}</span>
            </div>
            <BatchRunButtons batch={lastBatch} disabled={props.batchBusy} onOpen={props.onOpenBatchRun} empty={sourceText("No runs in the last completed batch.")} />
          </>
        ) : (
          <p className="ws-note">{t("No completed batch is available yet.")}</p>
        )}
      </details>

      <section className="ws-section" aria-label={t("LATEST RESULT")}>
        <div className="ws-heading">
          <span className="st-heading-label">{t("LATEST RESULT")}</span>
          <span className="ws-badge mono st-id" data-testid="latest-run-id">
            {result ? result.runId : t("NOT RUN")}
          </span>
        </div>
        {result ? (
          <>
            <div className={`ws-row st-edge tone-${resultTone(result, stale, recovered)}`} data-testid="latest-result">
              <div className="ws-row-head">
                <span className="mono" data-testid="latest-result-status">
                  {stale ? t("STALE") : recovered ? t("RECOVERED") : t(upperWord(result.overallStatus))}
                </span>
              </div>
              <div className="ws-row-meta st-wrap">
                {result.recipeName} · {t(upperWord(result.recipeMode))} · {t("REV {revision}", { revision: result.recipeRevision })}
              </div>
              <p className="ws-note st-wrap">
                {stale
                  ? t("Previous {status} · setup changed after this run.", { status: t(upperWord(result.overallStatus)) })
                  : recovered
                    ? t("Recovered previous {status} result · no new inspection ran.", { status: t(upperWord(result.overallStatus)) })
                    : resultSummary(result, t)}
              </p>
              <p className="ws-message st-wrap">{result.outputFolder}</p>
              {reportText && <p className="ws-row-meta">{reportText}</p>}
              <p className="ws-row-meta">
                {t("DURATION")} · {durationText(result, t)}
              </p>
              <p className="ws-row-meta">{timingProfile(result, t)}</p>
            </div>
            <button type="button" className="button-secondary" data-testid="open-latest-output" disabled={props.workflowBusy} onClick={() => props.onOpenWorkflowRun(result.runId)}>
              {t("Open latest output")}
            </button>
            <div className="ws-grid" data-testid="result-grid">
              <div className="st-cell">
                <span className="ws-row-meta">{t("INSPECTION")}</span>
                <span>{inspection ? t(upperWord(inspection.decision)) : t("NOT INCLUDED")}</span>
                <span className="ws-row-meta">
                  {inspection
                    ? t("{roiCount} ROI · {ngCount} NG · {failedCount} failed", {
                        roiCount: inspection.roiCount,
                        ngCount: inspection.ngCount,
                        failedCount: inspection.failedCount,
                      })
                    : "-"}
                </span>
              </div>
              <div className="st-cell">
                <span className="ws-row-meta">{t("AUTO MEASURE")}</span>
                <span>{auto ? t("{okCount} OK · {ngCount} NG", { okCount: auto.okCount, ngCount: auto.ngCount }) : t("NOT INCLUDED")}</span>
                <span className="ws-row-meta">
                  {auto ? t("{measured}/{total} measured", { measured: auto.measuredCount, total: auto.toolCount }) : "-"}
                </span>
              </div>
              <div className="st-cell">
                <span className="ws-row-meta">{t("MAIN ISSUE")}</span>
                <span className="st-wrap">{mainIssue(result, t)}</span>
              </div>
              <div className="st-cell">
                <span className="ws-row-meta">{t("NEXT ACTION")}</span>
                <span className="st-wrap">{nextAction(result, stale, t)}</span>
              </div>
            </div>
            {inspection && (
              <div className="ws-list" data-testid="roi-rows">
                {inspection.roiResults.map((roi) => (
                  <div key={roi.roiId} className={`st-line tone-${statusTone(roi.decision)}`}>
                    <span className="st-wrap">{roi.roiName}</span>
                    <span className="mono st-wrap">
                      {`${roi.differencePercent.toFixed(3)}% / ${roi.thresholdPercent.toFixed(3)}%`}
                      {roi.failureReason ? ` · ${t(roi.failureReason)}` : ""}
                    </span>
                    <span className="mono">{t(upperWord(roi.decision))}</span>
                  </div>
                ))}
              </div>
            )}
            {auto && (
              <div className="ws-list st-scroll-140" data-testid="tool-rows">
                {auto.results.map((tool) => (
                  <div key={tool.toolId} className={`st-line st-line-stack tone-${toolRowTone(tool.status)}`}>
                    <span className="st-wrap">{tool.toolName}</span>
                    <span className="mono st-wrap">{toolValues(tool, t)}</span>
                    <span className="ws-row-meta st-wrap">{toolLine(tool, t)}</span>
                    <span className="mono">{t(upperWord(tool.status))}</span>
                  </div>
                ))}
              </div>
            )}
            {props.manualMeasurementResults.length > 0 && (
              <div className="ws-list" data-testid="manual-rows">
                {props.manualMeasurementResults.map((manual) => (
                  <div key={manual.measurementId} className="st-line st-line-stack tone-ok">
                    <span className="st-wrap">{manual.label}</span>
                    <span className="mono">{metricText(manual.metrics)}</span>
                    <span className="ws-row-meta">{t("Current manual result · captured evidence")}</span>
                    <span className="mono">{t("MEASURED")}</span>
                  </div>
                ))}
              </div>
            )}
          </>
        ) : (
          <p className="ws-note">{t("No workflow result yet.")}</p>
        )}
      </section>

      <details className="ws-section" data-testid="run-diagnostics">
        <summary className="ws-toggle">{t("Advanced run diagnostics and saved history")}</summary>
        {result && (
          <ol className="ws-steps st-scroll-190" data-testid="step-list">
            {result.stepResults.map((step) => (
              <li key={`${step.stepIndex}-${step.stepName}`} className={`st-line st-line-stack tone-${statusTone(step.status)}`}>
                <span className="mono">
                  {stepIndexText(step.stepIndex)} {t(step.stepName)}
                </span>
                <span className="st-wrap">
                  {t(upperWord(step.status))}
                  {step.message ? ` · ${wordedCoreLine(step.message, t)}` : ""}
                </span>
                <span className="ws-row-meta">{t("DURATION · {duration} ms", { duration: step.durationMs })}</span>
              </li>
            ))}
          </ol>
        )}
        <div className="ws-heading">
          <span>{t("WORKFLOW TREE")}</span>
          <span className="ws-badge">{overview ? overview.tree.roots.length : 0}</span>
        </div>
        {overview ? <WorkflowTreeBranch rows={treeRows(overview.tree.roots)} /> : <p className="ws-note">{t("No workflow tree available.")}</p>}
        <div className="ws-heading">
          <span>{t("RECENT RUNS")}</span>
          <span className="ws-badge">{props.history.length}</span>
        </div>
        {props.history.length === 0 ? (
          <p className="ws-note">{t("No saved workflow runs.")}</p>
        ) : (
          <div className="ws-list" data-testid="recent-runs">
            {props.history.map((item) => (
              <div key={item.runId} className={`st-line tone-${statusTone(item.workflowStatus)}`} data-run-id={item.runId}>
                <span className="st-stack">
                  <span className="st-wrap">
                    {item.recipeName} · {t(upperWord(item.workflowStatus))}
                    {item.recipeRevision > 0 ? ` · ${t("REV {revision}", { revision: item.recipeRevision })}` : ""}
                  </span>
                  <span className="ws-row-meta">
                    {formatShortDateTime(item.startedAtMs, locale)} · ROI {item.roiCount} · NG {item.ngCount}
                  </span>
                </span>
                <button type="button" className="button-secondary" disabled={props.workflowBusy} onClick={() => props.onOpenWorkflowRun(item.runId)}>
                  {t("OPEN")}
                </button>
              </div>
            ))}
          </div>
        )}
        <div className="ws-heading">
          <span>{t("RECENT BATCHES")}</span>
          <span className="ws-badge">{recentBatches.length}</span>
        </div>
        {recentBatches.length === 0 ? (
          <p className="ws-note">{t("No saved batch sessions.")}</p>
        ) : (
          <div className="ws-list" data-testid="recent-batches">
            {recentBatches.map((batch) => (
              <button key={batch.batchId} type="button" className={`ws-list-item st-edge tone-${statusTone(batch.status)}`} disabled={props.batchBusy} onClick={() => props.onOpenBatch(batch.batchId)}>
                <span className="st-stack">
                  <span className="st-wrap">
                    {batch.recipeName} · {t(upperWord(batch.status))}
                  </span>
                  <span className="ws-row-meta">
                    {t("{date} · {count} runs · {passRate}% pass", {
                      date: formatShortDateTime(batch.startedAtMs, locale),
                      count: batch.totalCount,
                      passRate: batch.passRate.toFixed(1),
                    })}
                  </span>
                  <span className="ws-row-meta mono">{batch.batchId}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </details>
    </div>
  );
}
