import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import {
  createOverviewScheduler,
  endBatch,
  exportJobReport,
  reconcile,
  refreshRun,
  runWorkflow,
  startBatch,
} from "../../../../src/workspaces/workflow/handlers";
import { recipeDocument, reject, runResult, station, type Station } from "../stationFixture";

const en = (message: UiMessage | null) => (message == null ? null : renderMessage((s, v) => translate("en", s, v), message));

function loaded(patch = {}): Station {
  const s = station({ currentRecipe: recipeDocument(), ...patch });
  s.gateway
    .always("getWorkflowOverview", { readiness: { status: "ready", summary: "Ready.", nextAction: "Run" }, validation: { severity: "passed", issues: [], summaryLines: [] }, tree: { roots: [], selectedNodeId: null } })
    .always("listWorkflowRunHistory", [])
    .always("getBatchWorkspace", { activeBatch: null, lastBatch: null, recentBatches: [] });
  return s;
}

function sent(s: Station, name: string) {
  return s.gateway.named(name).map((call) => call.args[0] as { operationId: string; recoverOnly?: boolean });
}

describe("run current recipe", () => {
  test("a fresh run sends a new id, copies the results, releases before acknowledging", async () => {
    const s = loaded();
    const inspection = { decision: "ok", roiResults: [] } as never;
    s.gateway.answer("runWorkflow", runResult({ inspectionResult: inspection, stepResults: [{} as never, {} as never] }));
    await runWorkflow(s.context, false);
    assert.deepEqual(sent(s, "runWorkflow").map((r) => [r.operationId, r.recoverOnly]), [["op-1", false]]);
    assert.deepEqual(s.store.log, ["reserve op-1", "release op-1"]);
    assert.equal(sent(s, "acknowledgeWorkflowOperation")[0]?.operationId, "op-1");
    const names = s.gateway.calls.map((c) => c.name);
    assert.ok(names.indexOf("acknowledgeWorkflowOperation") > names.lastIndexOf("getBatchWorkspace"));
    assert.equal(s.state().referenceResult, inspection);
    assert.equal(s.state().workflowResultRecovered, false);
    assert.equal(en(s.state().workflowMessage), "Workflow PASSED · Steps: 2 · /out/run-1");
    assert.equal(s.context.refs.runInFlight, false);
    assert.deepEqual(s.state().workflowTokens, []);
  });

  test("guards stop before anything is reserved", async () => {
    const cases: [string, Partial<Parameters<typeof station>[0]>, boolean, string | null, string][] = [
      ["no live frame", { frameReady: false }, false, null, "Wait for the resumed live frame before running Workflow."],
      ["no recipe", { currentRecipe: null }, false, null, "Load and save a recipe before running."],
      ["dirty", {}, false, "edited", "Save the current recipe changes before running Workflow."],
      ["recover without recipe", { currentRecipe: null, frameReady: false }, true, null, "Load and save a recipe before running."],
    ];
    for (const [name, patch, recover, fingerprint, message] of cases) {
      const s = loaded(patch);
      s.setFingerprint(fingerprint);
      await runWorkflow(s.context, recover);
      assert.deepEqual(s.store.log, [], name);
      assert.equal(en(s.state().workflowMessage), message, name);
    }
  });

  test("an answer of another operation is shown as recovered; both ids are released and the answered one acknowledged", async () => {
    const s = loaded();
    s.gateway.answer("runWorkflow", runResult({ operationId: "op-other", autoMeasurementResult: {} as never }));
    await runWorkflow(s.context, false);
    assert.deepEqual(s.store.log, ["reserve op-1", "release op-1", "release op-other"]);
    assert.equal(sent(s, "acknowledgeWorkflowOperation")[0]?.operationId, "op-other");
    assert.equal(s.state().workflowResultRecovered, true);
    assert.equal(s.state().autoResult, null);
    assert.match(en(s.state().workflowMessage) ?? "", /^Recovered a previous Workflow result/);
  });

  test("the setup edited during the run: not copied, overview asked stale, the saved-Recipe message", async () => {
    const s = loaded();
    s.gateway.answer("runWorkflow", () => {
      s.setFingerprint("edited meanwhile");
      return runResult({ inspectionResult: {} as never });
    });
    await runWorkflow(s.context, false);
    assert.equal(s.state().referenceResult, null);
    const overviewCalls = s.gateway.named("getWorkflowOverview");
    assert.equal(overviewCalls.at(-1)?.args[1], true);
    assert.match(en(s.state().workflowMessage) ?? "", /^Workflow completed using the saved Recipe/);
  });

  test("a retry after a lost answer reuses the id with recoverOnly", async () => {
    const s = loaded();
    s.store.entries.set("1:recipe-1:1", "op-lost");
    s.gateway.answer("runWorkflow", runResult({ operationId: "op-lost" }));
    await runWorkflow(s.context, false);
    assert.deepEqual(sent(s, "runWorkflow").map((r) => [r.operationId, r.recoverOnly]), [["op-lost", true]]);
    assert.equal(s.state().workflowResultRecovered, true);
  });

  test("a reused id that never committed runs once more on a fresh id", async () => {
    const s = loaded();
    s.store.entries.set("1:recipe-1:1", "op-old");
    s.gateway.answer("runWorkflow", reject("workflow_result_not_committed"), runResult({ operationId: "op-1" }));
    await runWorkflow(s.context, false);
    assert.deepEqual(sent(s, "runWorkflow").map((r) => [r.operationId, r.recoverOnly]), [["op-old", true], ["op-1", false]]);
    assert.equal(s.state().workflowResultRecovered, false);
  });
});

describe("run failures", () => {
  const AMBIGUOUS = "workflow_operation_outcome_ambiguous";
  const cases: {
    name: string;
    recover?: boolean;
    answers: unknown[];
    ackFails?: boolean;
    message: string | RegExp;
    log: string[];
    acknowledged: string[];
    reconciliation: boolean;
    recoveryNeeded?: boolean;
  }[] = [
    {
      name: "recover with nothing pending",
      recover: true,
      answers: [reject("workflow_result_not_committed")],
      message: "No saved result was found for the pending run. Nothing was recovered or newly inspected. You can start a new run when ready.",
      log: ["reserve op-1", "release op-1"],
      acknowledged: [],
      reconciliation: false,
      recoveryNeeded: false,
    },
    {
      name: "ambiguous outcome",
      answers: [reject(AMBIGUOUS, "Outcome unknown.")],
      message: "Outcome unknown. Check the physical outcome, then choose Reconcile unresolved outcome before another run.",
      log: ["reserve op-1"],
      acknowledged: [],
      reconciliation: true,
    },
    {
      name: "binding fault",
      answers: [reject("workflow_operation_batch_binding_conflict", "Binding conflict.")],
      message:
        "Binding conflict. The committed retry identifier was acknowledged. Run again to start a new physical inspection for the current Batch context.",
      log: ["reserve op-1", "release op-1"],
      acknowledged: ["op-1"],
      reconciliation: false,
    },
    {
      name: "already reconciled",
      answers: [reject("workflow_operation_already_reconciled", "Already reconciled.")],
      message: "Already reconciled. The reconciled retry identifier was acknowledged. Run again only if a new physical inspection is required.",
      log: ["reserve op-1", "release op-1"],
      acknowledged: ["op-1"],
      reconciliation: false,
    },
    {
      name: "binding fault whose acknowledgement fails",
      answers: [reject("workflow_operation_batch_binding_unknown", "Binding unknown.")],
      ackFails: true,
      message:
        "Binding unknown. Caller acknowledgement could not be completed: ack down. No new physical inspection can start until acknowledgement succeeds.",
      log: ["reserve op-1", "release op-1"],
      acknowledged: ["op-1"],
      reconciliation: false,
    },
    {
      name: "any other failure",
      answers: [reject("camera_not_running", "The camera must be running before requesting a preview frame.")],
      message: "The camera must be running before requesting a preview frame.",
      log: ["reserve op-1"],
      acknowledged: [],
      reconciliation: false,
    },
  ];
  for (const entry of cases) {
    test(entry.name, async () => {
      const s = loaded({ batchRecoveryNeeded: true });
      s.gateway.answer("runWorkflow", ...entry.answers);
      if (entry.ackFails) s.gateway.answer("acknowledgeWorkflowOperation", reject("x", "ack down"));
      await runWorkflow(s.context, entry.recover ?? false);
      const text = en(s.state().workflowMessage) ?? "";
      if (typeof entry.message === "string") assert.equal(text, entry.message);
      else assert.match(text, entry.message);
      assert.deepEqual(s.store.log, entry.log);
      assert.deepEqual(sent(s, "acknowledgeWorkflowOperation").map((r) => r.operationId), entry.acknowledged);
      assert.equal(s.state().reconciliation != null, entry.reconciliation);
      if (entry.recoveryNeeded !== undefined) assert.equal(s.state().batchRecoveryNeeded, entry.recoveryNeeded);
      assert.equal(s.state().errorLine == null, entry.name === "recover with nothing pending");
      assert.equal(s.state().workflowResult, null);
    });
  }

  test("a failed reservation shows its own text and sends no run", async () => {
    const s = loaded();
    s.store.failReserve = new Error("Workflow retry state is invalid and requires reconciliation. No physical run was started.");
    await runWorkflow(s.context, false);
    assert.equal(s.gateway.named("runWorkflow").length, 0);
    assert.equal(en(s.state().workflowMessage), "Workflow retry state is invalid and requires reconciliation. No physical run was started.");
  });

  test("a second reservation that reuses again stops with its text", async () => {
    const s = loaded();
    s.store.entries.set("1:recipe-1:1", "op-old");
    s.store.failRelease = false;
    const release = s.store.releaseWorkflowOperation.bind(s.store);
    s.store.releaseWorkflowOperation = async () => {}; // the release is lost: the id stays recorded
    s.gateway.answer("runWorkflow", reject("workflow_result_not_committed"));
    await runWorkflow(s.context, false);
    void release;
    assert.equal(s.gateway.named("runWorkflow").length, 1);
    assert.equal(en(s.state().workflowMessage), "Workflow could not reserve a fresh operation. No new inspection was started.");
  });

  test("reconcile with a receipt of another id releases both and acknowledges that one; a refusal keeps the reconciliation", async () => {
    const s = loaded();
    s.gateway.answer("runWorkflow", reject(AMBIGUOUS, "Unknown."));
    await runWorkflow(s.context, false);
    s.gateway.answer("reconcileWorkflowOperation", reject("workflow_operation_not_found", "Refused."));
    await reconcile(s.context);
    assert.equal(s.state().reconciliation?.requestedOperationId, "op-1");
    assert.equal(en(s.state().workflowMessage), "Refused.");
    s.gateway.answer("reconcileWorkflowOperation", { operationId: "op-9", reconciledAtMs: 1_700_000_000_000 });
    await reconcile(s.context);
    assert.equal(s.state().reconciliation, null);
    assert.deepEqual(s.store.log.slice(-2), ["release op-1", "release op-9"]);
    assert.equal(sent(s, "reconcileWorkflowOperation")[0]?.operationId, "op-1");
    assert.deepEqual(sent(s, "acknowledgeWorkflowOperation").map((r) => r.operationId), ["op-9"]);
    assert.match(en(s.state().workflowMessage) ?? "", /^Workflow operation op-9 was explicitly reconciled at .*2023.* Run Workflow again only if/);
  });
});

describe("refresh and overview", () => {
  test("refresh stores the lists and the readiness message; without a recipe its own message", async () => {
    const s = loaded();
    await refreshRun(s.context);
    assert.equal(en(s.state().workflowMessage), "READY · Ready.");
    assert.ok(s.state().overview);
    const bare = loaded({ currentRecipe: null });
    await refreshRun(bare.context);
    assert.equal(en(bare.state().workflowMessage), "Load a saved recipe before running the workflow.");
    assert.equal(bare.gateway.named("getWorkflowOverview").length, 0);
  });

  test("refresh does nothing while a run is in flight and drops answers when a run started meanwhile", async () => {
    const s = loaded();
    s.context.refs.runInFlight = true;
    await refreshRun(s.context);
    assert.equal(s.gateway.calls.length, 0);
    s.context.refs.runInFlight = false;
    s.gateway.answer("getBatchWorkspace", () => {
      s.context.refs.runInFlight = true;
      return { activeBatch: null, lastBatch: null, recentBatches: [{ batchId: "b" }] };
    });
    await refreshRun(s.context);
    assert.equal(s.state().batchWorkspace, null);
  });

  test("the debounce restarts on each change, asks only in Run, and drops answers after a newer change", async () => {
    const s = loaded({ workspace: "workflow" });
    const scheduler = createOverviewScheduler(s.context);
    scheduler.note();
    s.tick(100);
    scheduler.note();
    s.tick(100);
    assert.equal(s.gateway.named("getWorkflowOverview").length, 0);
    let answer: (value: unknown) => void = () => {};
    s.gateway.answer("getWorkflowOverview", () => new Promise((resolve) => (answer = resolve)));
    s.tick(50);
    assert.equal(s.gateway.named("getWorkflowOverview").length, 1);
    scheduler.note();
    answer({ readiness: { status: "ready", summary: "late" } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(s.state().overview, null);
    s.context.update({ workspace: "camera" });
    scheduler.note();
    s.tick(500);
    assert.equal(s.gateway.named("getWorkflowOverview").length, 1);
  });
});

describe("batch and job report", () => {
  test("start and end batch with their messages, the blocked transition raises the recovery notice", async () => {
    const s = loaded();
    s.gateway.answer("startBatch", { batchId: "Bearing_1" });
    await startBatch(s.context);
    assert.equal(en(s.state().batchMessage), "Batch Bearing_1 is active.");
    s.gateway.answer("endBatch", { batchId: "Bearing_1", passRate: 66.6667 });
    await endBatch(s.context);
    assert.equal(en(s.state().batchMessage), "Batch Bearing_1 completed with 66.7% pass rate.");
    s.gateway.answer("endBatch", null);
    await endBatch(s.context);
    assert.equal(en(s.state().batchMessage), "No active batch.");
    s.gateway.answer("startBatch", reject("workflow_operation_blocks_batch_transition"));
    await startBatch(s.context);
    assert.equal(s.state().batchRecoveryNeeded, true);
    assert.match(en(s.state().batchMessage) ?? "", /^A previous Workflow run needs recovery/);
    assert.equal(s.state().batchBusy, false);
    s.setFingerprint("edited");
    await startBatch(s.context);
    assert.equal(en(s.state().batchMessage), "Load and save a recipe before starting a batch.");
  });

  test("the job report is refused for a stale, a recovered or no result, and names its project", async () => {
    const stale = loaded({ workflowResult: runResult({ recipeRevision: 0 }) });
    await exportJobReport(stale.context);
    assert.match(en(stale.state().workflowMessage) ?? "", /^The latest Workflow result belongs to an older setup/);
    const recovered = loaded({ workflowResult: runResult(), workflowResultRecovered: true });
    await exportJobReport(recovered.context);
    assert.match(en(recovered.state().workflowMessage) ?? "", /^A recovered Workflow result cannot be combined/);
    const none = loaded();
    await exportJobReport(none.context);
    assert.equal(en(none.state().workflowMessage), "Run Inspection, Manual Measurement, Auto Measurement, or Workflow before exporting a Job Report.");
    assert.equal(none.gateway.named("exportJobReport").length, 0);
    const ok = loaded({ workflowResult: runResult({ reportArtifacts: { reportId: "rep-1" } as never }), projectName: "  Line 4  " });
    ok.gateway.answer("exportJobReport", { outputFolder: "/jobs/1" });
    await exportJobReport(ok.context);
    const request = ok.gateway.named("exportJobReport")[0]?.args[0] as Record<string, unknown>;
    assert.deepEqual(Object.keys(request), [
      "projectName",
      "frameSource",
      "inspectionResult",
      "manualMeasurementResults",
      "autoMeasurementResult",
      "workflowResult",
      "inspectionArtifacts",
      "manualMeasurementArtifacts",
      "includePdf",
      "includeCsv",
    ]);
    assert.equal(request.projectName, "Line 4");
    assert.deepEqual(request.workflowResult, { runId: "run-1", recipeName: "Bearing", overallStatus: "passed", outputFolder: "/out/run-1", reportId: "rep-1" });
    assert.equal(en(ok.state().workflowMessage), "Unified Job Report exported · /jobs/1");
  });
});
