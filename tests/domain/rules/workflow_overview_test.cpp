/*
 * Pins down what build_workflow_overview returns for a recipe, an optional frame size and a stale
 * flag: the readiness verdict, the validation and preview severities, and the tree with its nodes
 * and texts. Tests start from ready_recipe(), change a few fields, and pass the draft through
 * document() and overview(). The resulting tree is then read with root(), child_ids() and child(),
 * and expect_node() compares one step node with the wanted status, message and parameters. Each
 * table row edits its own fresh recipe, so rows and tests can run in any order. The last test
 * calls the builder directly, because overview() treats an error as a test failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "orvanel/domain/workflow.hpp"
#include "setup_drafts.hpp"

namespace orvanel {
namespace {

using test::kRecipeFrame;
using test::ready_recipe;
using NodeStatus = WorkflowTreeNodeStatus;
using SetupStatus = WorkflowSetupStatus;
using Lines = std::vector<std::string>;
using S = WorkflowStepType;

// The fixed schema version and revision reach the tree as "Schema: 1" and "Revision: 3" on the
// root node, so changing them here breaks CaptureAndReportTree. The draft is taken by value, which
// leaves the caller's copy free for further edits.
RecipeDocument document(RecipeDraft draft) {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 3;
  doc.draft = std::move(draft);
  return doc;
}

// A failed build is recorded without ending the test, and an empty overview comes back in its
// place. The caller then runs on, which is why root() and child() have to cope with a tree that
// has no nodes.
WorkflowOverview overview(const RecipeDraft& d, std::optional<Size> frame = kRecipeFrame, bool stale = false) {
  auto r = workflow::build_workflow_overview(document(d), frame, stale);
  EXPECT_TRUE(r.has_value()) << r.error().code;
  return r ? *r : WorkflowOverview{};
}

// With no root it returns a shared default node, so later comparisons fail normally and front() is
// not called on an empty vector. Otherwise the reference points into the overview, which must
// outlive it.
const WorkflowTreeNode& root(const WorkflowOverview& o) {
  static const WorkflowTreeNode none;
  return o.tree.roots.empty() ? none : o.tree.roots.front();
}

// Ids are kept in tree order and only the direct children of the root are listed. Comparing the
// list therefore checks the order of the nodes as well as their presence.
Lines child_ids(const WorkflowOverview& o) {
  Lines ids;
  for (const auto& c : root(o).children) ids.push_back(c.node_id);
  return ids;
}

// Returns the first direct child with this id. A missing id adds a test failure that names it and
// yields a default node, so the remaining checks still run. A found node is a reference into the
// overview and is valid only as long as that lives.
const WorkflowTreeNode& child(const WorkflowOverview& o, const std::string& id) {
  for (const auto& c : root(o).children) {
    if (c.node_id == id) return c;
  }
  static const WorkflowTreeNode none;
  ADD_FAILURE() << "no node " << id;
  return none;
}

// Holds the parts of a step node that depend on the recipe's state. Titles and descriptions are
// left out and are checked separately where a test cares about them.
struct NodeWant {
  NodeStatus status;
  const char* message;
  Lines parameters;
};

// Besides the three wanted values it requires the node to be a leaf, so the tree stays two levels
// deep: the recipe and its steps. The id is printed with each failure because one test checks many
// nodes. A temporary overview may be passed, since it lives until the call has returned.
void expect_node(const WorkflowOverview& o, const std::string& id, const NodeWant& want) {
  const auto& n = child(o, id);
  EXPECT_EQ(n.status, want.status) << id;
  EXPECT_EQ(n.message, want.message) << id;
  EXPECT_EQ(n.parameters, want.parameters) << id;
  EXPECT_TRUE(n.children.empty()) << id;
}

// Replaces the whole step list and keeps the rest of the draft. The default argument is evaluated
// on each call, so edits made to an earlier draft never carry over into the next one.
RecipeDraft with_steps(std::vector<WorkflowStepType> steps, RecipeDraft d = ready_recipe()) {
  d.workflow_steps = std::move(steps);
  return d;
}

// Rows put two conditions together to show which one wins. Clearing the ROIs, for example, gives
// CannotRun with "Start camera preview" when there is no frame, but NeedsSetup with "Draw at least
// one inspection ROI." when there is one. The frame rule is thus applied before the failed issue.
TEST(BuildWorkflowOverview, ReadinessTakesTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    std::optional<Size> frame;
    bool stale;
    WorkflowSetupReadiness want;
  };
  // Removes both automatic branches, the tools and the inspection, but leaves the stored manual
  // measurement in place. That remainder is what makes the recipe a manual one.
  const auto manual_only = [](RecipeDraft& d) {
    d.auto_measurement = {};
    d.inspection.enabled = false;
  };
  // The stale flag changes the texts but not the status: both ready rows expect Ready. The last
  // three rows show that one automatic branch is enough, either Inspect or Measure with an enabled
  // tool, while Capture and Report alone give CannotRun.
  const Case cases[] = {
      {"no frame, even with a failed issue", [](RecipeDraft& d) { d.inspection.rois.clear(); }, std::nullopt, false,
       {SetupStatus::CannotRun, "Start camera preview", "No current frame is available."}},
      {"manual measurement Recipe, even with a failed issue", manual_only, kRecipeFrame, false,
       {SetupStatus::CannotRun, "Use the Measurement workspace",
        "Manual Measurement recipes do not replay operator pointer input."}},
      {"failed issue", [](RecipeDraft& d) { d.inspection.rois.clear(); }, kRecipeFrame, false,
       {SetupStatus::NeedsSetup, "Draw at least one inspection ROI.", "No ROI is defined for inspection."}},
      {"blocked preview without failed issues", [](RecipeDraft& d) { d.workflow_steps.clear(); }, kRecipeFrame, false,
       {SetupStatus::CannotRun, "Resolve the blocked workflow step", "Execution preview is blocked."}},
      {"warning", [](RecipeDraft& d) { d.mode = RecipeMode::Draft; }, kRecipeFrame, false,
       {SetupStatus::NeedsSetup, "Configure Inspection or Measurement before production use.",
        "Recipe mode is Draft."}},
      {"ready", [](RecipeDraft&) {}, kRecipeFrame, false,
       {SetupStatus::Ready, "Run Workflow", "Setup is ready to run."}},
      {"ready with a stale result", [](RecipeDraft&) {}, kRecipeFrame, true,
       {SetupStatus::Ready, "Run Workflow to update the result", "Setup is ready; latest result is stale."}},
      {"inspection alone runs",
       [](RecipeDraft& d) { d.workflow_steps = {S::Capture, S::Inspect}; }, kRecipeFrame, false,
       {SetupStatus::Ready, "Run Workflow", "Setup is ready to run."}},
      {"tools alone run",
       [](RecipeDraft& d) { d.workflow_steps = {S::Measure}; }, kRecipeFrame, false,
       {SetupStatus::Ready, "Run Workflow", "Setup is ready to run."}},
      {"nothing automatic scheduled",
       [](RecipeDraft& d) { d.workflow_steps = {S::Capture, S::Report}; }, kRecipeFrame, false,
       {SetupStatus::CannotRun, "Enable an Auto Measurement tool or schedule the Inspect step",
        "Run Workflow schedules no automatic inspection or enabled Auto Measurement branch; stored manual "
        "measurement definitions are not replayed."}},
  };
  // Each row edits a new ready_recipe(), so a row that clears the ROIs or the steps has no effect
  // on those after it.
  for (const auto& c : cases) {
    RecipeDraft d = ready_recipe();
    c.edit(d);
    const auto o = overview(d, c.frame, c.stale);
    EXPECT_EQ(o.readiness, c.want) << c.name;
    EXPECT_EQ(o.tree.selected_node_id, std::optional<std::string>("recipe")) << c.name;
    EXPECT_EQ(root(o).node_id, "recipe") << c.name;
    EXPECT_GE(root(o).children.size(), 4u) << c.name;  // the tree is built whatever the readiness
  }
}

// Compares the complete tree in one go, including the titles and descriptions that expect_node()
// leaves out. Without an Inspect step the ROI and reference nodes are still present, but Disabled,
// and they still report what the recipe holds.
TEST(BuildWorkflowOverview, CaptureAndReportTree) {
  RecipeDraft d = with_steps({S::Capture, S::Report});
  // The outer spaces survive into the node text, so the wanted line has two spaces after the colon
  // and one at its end. They raise no validation issue either, as the Passed severity below shows.
  d.capture.requested_resolution = " 640 × 480 ";  // shown unchanged
  const auto o = overview(d);
  EXPECT_EQ(o.validation.severity, RecipeValidationSeverity::Passed);
  // The preview is Ready and the root node says so too, although the readiness table expects
  // CannotRun for these same two steps. Preview and tree judge the steps as configured, while
  // readiness also asks for something automatic to run.
  EXPECT_EQ(o.preview.severity, RecipeExecutionPreviewSeverity::Ready);
  // This must stop the test on a mismatch, because the last line indexes the first root.
  ASSERT_EQ(o.tree.roots.size(), 1u);
  // The fields are id, title, status, description, message, parameters and children. Description
  // and message are neighbouring texts, so swapping them would still compile and show up only as a
  // failed comparison.
  const WorkflowTreeNode want_children[] = {
      {"capture", "Camera / Capture", NodeStatus::Ready, "Defines the frame size expected by this recipe.", "Ready",
       {"Recipe capture size: 640 × 480", "Requested resolution:  640 × 480 "}, {}},
      {"roi", "ROI Setup", NodeStatus::Disabled, "Regions that define what inspection compares.",
       "ROI setup is not needed for this workflow.", {"ROI definitions: 1", "Valid ROI definitions: 1"}, {}},
      {"reference", "Reference", NodeStatus::Disabled, "Golden image used by ROI comparison.",
       "Reference is not needed for this workflow.", {"Reference: ref-1"}, {}},
      {"export", "Export", NodeStatus::Ready, "Workflow result outputs created by Run Workflow.", "Ready",
       {"PDF: Yes", "CSV: Yes", "Annotated image: No"}, {}},
  };
  // "Workflow steps: 2" counts the Capture and Report entries of the step list, not the four child
  // nodes.
  const WorkflowTreeNode want_root{"recipe",
                                   "Recipe: Bracket check",
                                   NodeStatus::Ready,
                                   "Reusable workflow template for similar inspection or measurement jobs.",
                                   "Recipe workflow is ready.",
                                   {"Mode: Mixed", "Workflow steps: 2", "Schema: 1", "Revision: 3"},
                                   {std::begin(want_children), std::end(want_children)}};
  EXPECT_EQ(o.tree.roots[0], want_root);
}

// Runs three separate recipes and shows that one issue can mark several nodes at once. The
// incomplete bundle marks Reference and Inspect, while the missing alignment ROI marks ROI and
// Inspect.
TEST(BuildWorkflowOverview, InspectTreeMatchesIssuesBySubstring) {
  // The incomplete bundle is a "reference" issue: it reaches the Reference
  // and Inspect nodes but not the ROI node.
  RecipeDraft d = with_steps({S::Capture, S::Inspect});
  // Only the metadata path is removed and the annotated image path stays set, so one absent half
  // is enough to make the bundle incomplete.
  d.inspection.reference->metadata_relative_path.reset();
  auto o = overview(d);
  EXPECT_EQ(child_ids(o), (Lines{"capture", "roi", "reference", "inspect", "export"}));
  const char* bundle = "Reference image bundle is missing its annotated image or metadata asset.";
  expect_node(o, "roi", {NodeStatus::Ready, "ROI definitions are available.",
                         {"ROI definitions: 1", "Valid ROI definitions: 1"}});
  expect_node(o, "reference", {NodeStatus::Error, bundle, {"Reference: ref-1"}});
  expect_node(o, "inspect", {NodeStatus::Error, bundle, {"ROI definitions: 1", "Alignment: Disabled"}});
  EXPECT_EQ(child(o, "inspect").title, "Inspect / Compare");
  EXPECT_EQ(child(o, "inspect").description, "Compares configured ROI areas against the saved reference.");
  expect_node(o, "export", {NodeStatus::Disabled, "Step is not included in the execution preview.",
                            {"PDF: Yes", "CSV: Yes", "Annotated image: No"}});
  // Errors in the children show up in the root as well, even though the ROI node is Ready and the
  // export node is only Disabled.
  EXPECT_EQ(root(o).status, NodeStatus::Error);
  EXPECT_EQ(root(o).message, "Recipe workflow is blocked.");

  // alignment_roi_required holds "roi".
  d = with_steps({S::Capture, S::Inspect});
  // The draft was rebuilt just before, so the bundle is complete again and the Reference node
  // returns to Ready. Turning alignment on without naming a ROI for it is the only problem left.
  d.inspection.alignment.enabled = true;
  o = overview(d);
  const char* alignment = "Position alignment is enabled without an alignment ROI.";
  expect_node(o, "roi", {NodeStatus::Error, alignment, {"ROI definitions: 1", "Valid ROI definitions: 1"}});
  expect_node(o, "reference", {NodeStatus::Ready, "Reference metadata and image asset are configured.",
                               {"Reference: ref-1"}});
  expect_node(o, "inspect", {NodeStatus::Error, alignment, {"ROI definitions: 1", "Alignment: Enabled"}});

  // Nothing to compare: both nodes are errors by their own rule.
  d = with_steps({S::Capture, S::Inspect});
  d.inspection.rois.clear();
  d.inspection.reference.reset();
  o = overview(d);
  expect_node(o, "roi", {NodeStatus::Error, "No ROI is defined for inspection.",
                         {"ROI definitions: 0", "Valid ROI definitions: 0"}});
  expect_node(o, "reference",
              {NodeStatus::Error, "Reference image is not available in the recipe.", {"Reference: Not configured"}});
}

// With no tools left, the one manual definition still counts as a usable setup, so the setup node
// is Ready. The measure node is only Preview, since a run does not replay manual definitions.
TEST(BuildWorkflowOverview, ManualOnlyMeasureTree) {
  RecipeDraft d = with_steps({S::Capture, S::Measure});
  d.auto_measurement = {};
  const auto o = overview(d);
  // A Measure step adds three nodes between reference and export: calibration, setup and the step
  // itself. The ROI and reference nodes stay although nothing is inspected.
  EXPECT_EQ(child_ids(o), (Lines{"capture", "roi", "reference", "measurement-calibration", "measurement-setup",
                                 "measure", "export"}));
  expect_node(o, "measurement-calibration",
              {NodeStatus::Ready, "Calibration is available.", {"Required: Yes", "Available: Yes"}});
  EXPECT_EQ(child(o, "measurement-calibration").title, "Calibration / Scale");
  EXPECT_EQ(child(o, "measurement-calibration").description, "Scale calibration used by physical measurement tools.");
  expect_node(o, "measurement-setup", {NodeStatus::Ready, "Measurement setup is configured.",
                                       {"Manual measurement items: 1", "Enabled Auto Measurement tools: 0"}});
  EXPECT_EQ(child(o, "measurement-setup").title, "Measurement Setup");
  EXPECT_EQ(child(o, "measurement-setup").description,
            "Saved measurement definitions that define what will be measured.");
  expect_node(o, "measure",
              {NodeStatus::Preview,
               "Manual measurement definitions are retained for the Measure workspace and are not replayed by Run "
               "Workflow.",
               {"Enabled auto tools: 0", "Manual definitions: 1"}});
  EXPECT_EQ(child(o, "measure").title, "Measure");
  EXPECT_EQ(child(o, "measure").description, "Runs enabled Auto Measurement tools after capture.");
}

// Covers an enabled tool with a warning, the same tool without one, and a recipe with nothing to
// measure.
TEST(BuildWorkflowOverview, MeasureTreeWithTools) {
  RecipeDraft d = with_steps({S::Capture, S::Measure, S::Report});
  d.auto_measurement.tools[0].direction = AutoMeasurementDirection::Any;
  // The direction is stored on the tool and again on its search ROI. Both are set so that the two
  // agree and the direction itself is the only thing wrong.
  d.auto_measurement.tools[0].search_roi->direction = AutoMeasurementDirection::Any;
  auto o = overview(d);
  const char* direction = "Auto Measurement tool 'Tool tool-1' requires Horizontal or Vertical direction.";
  // The warning changes this node's status but not its message. The measure node below shows the
  // text of the issue itself.
  expect_node(o, "measurement-setup",
              {NodeStatus::Warning, "Measurement setup is configured.",
               {"Manual measurement items: 1", "Enabled Auto Measurement tools: 1"}});
  // The title depends on the tools: with one enabled it gains the word "Auto", while the
  // manual-only test expects plain "Measurement Setup".
  EXPECT_EQ(child(o, "measurement-setup").title, "Auto Measurement Setup");
  expect_node(o, "measure", {NodeStatus::Warning, direction, {"Enabled auto tools: 1", "Manual definitions: 1"}});
  EXPECT_EQ(child(o, "measure").title, "Auto Measure");
  EXPECT_EQ(root(o).status, NodeStatus::Warning);
  EXPECT_EQ(root(o).message, "Recipe workflow has setup warnings.");

  // A ready measure step keeps its default status and the step's text.
  o = overview(with_steps({S::Capture, S::Measure, S::Report}));
  expect_node(o, "measure", {NodeStatus::Ready, "Ready", {"Enabled auto tools: 1", "Manual definitions: 1"}});

  // Nothing to measure.
  d = with_steps({S::Capture, S::Measure});
  d.auto_measurement = {};
  // Both sources have to be emptied. Without tools but with one manual definition the setup node
  // would be Ready, as in ManualOnlyMeasureTree.
  d.manual_measurement.measurements.clear();
  o = overview(d);
  const char* missing = "Measurement workflow has no manual or enabled Auto Measurement definition.";
  expect_node(o, "measurement-setup", {NodeStatus::Error, "Measurement setup needs at least one usable definition.",
                                       {"Manual measurement items: 0", "Enabled Auto Measurement tools: 0"}});
  expect_node(o, "measure", {NodeStatus::Error, missing, {"Enabled auto tools: 0", "Manual definitions: 0"}});
}

// Neither capture nor report is among the steps here, and both are switched off. Capture then
// reads NotConfigured, while export reads only Disabled.
TEST(BuildWorkflowOverview, StepNodesOutsideThePreviewKeepTheirDefaults) {
  RecipeDraft d = with_steps({S::Inspect});
  d.capture.enabled = false;
  d.report.enabled = false;
  const auto o = overview(d);
  // The capture issue still names the problem.
  expect_node(o, "capture", {NodeStatus::NotConfigured, "Capture step is not configured.",
                             {"Recipe capture size: 640 × 480", "Requested resolution: 640 × 480"}});
  expect_node(o, "export", {NodeStatus::Disabled, "Step is not included in the execution preview.",
                            {"PDF: Yes", "CSV: Yes", "Annotated image: No"}});

  // A report step with the report disabled warns through the step.
  d = with_steps({S::Capture, S::Inspect, S::Report});
  d.report.enabled = false;
  // The parameters still say "PDF: Yes" and "CSV: Yes", because switching the report off leaves
  // its output choices as they were.
  expect_node(overview(d), "export", {NodeStatus::Warning, "Report step exists, but report output is disabled.",
                                      {"PDF: Yes", "CSV: Yes", "Annotated image: No"}});
}

// "Available" tells whether a calibration is stored, and "Required" whether a tool tolerance or a
// manual length needs one. A stored calibration gives Ready in either case. Without one, a need
// from a tool gives Warning, a need from manual lengths alone gives Preview, and no need gives
// Disabled.
TEST(BuildWorkflowOverview, CalibrationNodeTable) {
  struct Case {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    NodeWant want;
  };
  const auto uncalibrated = [](RecipeDraft& d) { d.manual_measurement.calibration.reset(); };
  // The recipe has a single manual measurement, so turning it into an angle removes the manual
  // need for a scale. Whatever a row then reports as required comes from its tool.
  const auto angles_only = [](RecipeDraft& d) {
    d.manual_measurement.calibration.reset();
    d.manual_measurement.measurements[0].geometry = AngleGeometry{{1, 1}, {10, 10}, {20, 1}};
  };
  const char* stored =
      "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.";
  const char* tools_need = "Enabled Auto Measurement requires calibration for millimeter tolerances.";
  const char* not_required = "Calibration is not required by the configured tools.";
  const Case cases[] = {
      {"calibrated, whatever else", [](RecipeDraft& d) { d.auto_measurement.tools[0].tolerance->unit = "mm"; },
       {NodeStatus::Ready, "Calibration is available.", {"Required: Yes", "Available: Yes"}}},
      {"calibrated, nothing needs it", [&](RecipeDraft& d) {
         angles_only(d);
         // This has to follow angles_only(), which clears the calibration. In the reverse order
         // the row would end up with "Available: No".
         d.manual_measurement.calibration = test::valid_calibration();
       },
       {NodeStatus::Ready, "Calibration is available.", {"Required: No", "Available: Yes"}}},
      {"a tool needs it",
       [&](RecipeDraft& d) {
         angles_only(d);
         d.auto_measurement.tools[0].tolerance->unit = "mm";
       },
       {NodeStatus::Warning, tools_need, {"Required: Yes", "Available: No"}}},
      {"any unit but px counts, untrimmed",
       [&](RecipeDraft& d) {
         angles_only(d);
         // The trailing space makes this a different unit from "px", so calibration is required.
         // Together with the "PX" row it shows that the comparison ignores case but does not trim.
         d.auto_measurement.tools[0].tolerance->unit = "px ";
       },
       {NodeStatus::Warning, tools_need, {"Required: Yes", "Available: No"}}},
      {"rectangle tool by its width tolerance",
       [&](RecipeDraft& d) {
         angles_only(d);
         auto& t = d.auto_measurement.tools[0];
         t.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
         // The search ROI carries its own type, which is changed along with the tool type so that
         // the two match. Only the width tolerance is given in another unit, and that alone makes
         // calibration required.
         t.search_roi->roi_type = AutoMeasurementSearchRoiType::RectangleWidthHeight;
         t.width_tolerance = test::target_tolerance(10, 1, 1, "in");
       },
       {NodeStatus::Warning, tools_need, {"Required: Yes", "Available: No"}}},
      {"only lengths need it", uncalibrated, {NodeStatus::Preview, stored, {"Required: Yes", "Available: No"}}},
      {"PX in capitals needs none", [&](RecipeDraft& d) {
         angles_only(d);
         d.auto_measurement.tools[0].tolerance->unit = "PX";
       },
       {NodeStatus::Disabled, not_required, {"Required: No", "Available: No"}}},
      {"a disabled tool needs none",
       [&](RecipeDraft& d) {
         angles_only(d);
         d.auto_measurement.tools[0].tolerance->unit = "mm";
         // The "mm" tolerance stays in place, so the switched-off tool is the only reason that
         // nothing is required. The next two rows do the same with the evaluation mode and with
         // the tolerance's own switch.
         d.auto_measurement.tools[0].enabled = false;
       },
       {NodeStatus::Disabled, not_required, {"Required: No", "Available: No"}}},
      {"a measure-only tool needs none",
       [&](RecipeDraft& d) {
         angles_only(d);
         d.auto_measurement.tools[0].tolerance->unit = "mm";
         d.auto_measurement.tools[0].evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
       },
       {NodeStatus::Disabled, not_required, {"Required: No", "Available: No"}}},
      {"a disabled tolerance needs none",
       [&](RecipeDraft& d) {
         angles_only(d);
         d.auto_measurement.tools[0].tolerance->unit = "mm";
         d.auto_measurement.tools[0].tolerance->enabled = false;
       },
       {NodeStatus::Disabled, not_required, {"Required: No", "Available: No"}}},
  };
  for (const auto& c : cases) {
    // The Measure step is needed because the calibration node is absent from a tree with only
    // Capture and Report.
    RecipeDraft d = with_steps({S::Capture, S::Measure});
    c.edit(d);
    const auto o = overview(d);
    // expect_node() prints only the node id, which is the same for every row, so the trace adds
    // the name of the row that failed.
    SCOPED_TRACE(c.name);
    expect_node(o, "measurement-calibration", c.want);
  }
}

// An empty name is not reported as an issue on a node: the whole build fails and returns an error
// without any overview.
TEST(BuildWorkflowOverview, ReturnsTheStructuralError) {
  RecipeDraft d = ready_recipe();
  d.name.clear();
  const auto r = workflow::build_workflow_overview(document(d), kRecipeFrame, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::recoverable("recipe_name_required", "Recipe name is required."));
}

}  // namespace
}  // namespace orvanel
