/*
 * Turns a recipe into a setup overview: one readiness verdict plus a tree of nodes, each with a
 * status, a message and parameter lines. build_workflow_overview validates the draft, builds its
 * execution preview and lends both results to the readiness checks and the tree builder before
 * moving them into the overview it returns. In the tree, step nodes combine the preview, the
 * validation issues of their category and a default drawn from the recipe. Two further functions
 * work alone: one hashes a recipe's configuration, the other folds the results of a measurement
 * batch into one step status.
 */
#include "orvanel/domain/workflow.hpp"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/recipe_setup.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::workflow {

namespace {

using NodeStatus = WorkflowTreeNodeStatus;
using Category = RecipeValidationCategory;
using Severity = RecipeValidationSeverity;
using Issues = std::vector<RecipeValidationIssue>;

bool has_step(const RecipeDraft& draft, WorkflowStepType type) {
  return std::find(draft.workflow_steps.begin(), draft.workflow_steps.end(), type) != draft.workflow_steps.end();
}

// Exactly the two letters p and x in either case.
bool pixel_unit(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'p' || unit[0] == 'P') && (unit[1] == 'x' || unit[1] == 'X');
}

// An enabled tolerance-check tool with an enabled tolerance in anything but
// pixels, the empty unit included.
bool needs_calibration(const AutoMeasurementTool& tool) {
  if (!tool.enabled || tool.evaluation_mode != AutoMeasurementEvaluationMode::ToleranceCheck) return false;
  const auto millimeters = [](const std::optional<AutoMeasurementTolerance>& t) {
    return t && t->enabled && !pixel_unit(t->unit);
  };
  // Rectangle tools are judged by their width and height tolerances alone; the single tolerance
  // field is not consulted for them, and one qualifying side is enough.
  if (tool.tool_type == AutoMeasurementToolType::RectangleWidthHeight) {
    return millimeters(tool.width_tolerance) || millimeters(tool.height_tolerance);
  }
  return millimeters(tool.tolerance);
}

const char* yes_no(bool on) { return on ? "Yes" : "No"; }

// Builds a node from values it takes over by moving. The arguments follow the member order of the
// aggregate, and leaf nodes leave out the children.
WorkflowTreeNode node(std::string node_id, std::string title, NodeStatus status, std::string description,
                      std::string message, std::vector<std::string> parameters,
                      std::vector<WorkflowTreeNode> children = {}) {
  return WorkflowTreeNode{std::move(node_id), std::move(title),      status, std::move(description),
                          std::move(message), std::move(parameters), std::move(children)};
}

// The setup tree of one Recipe from its validation and preview.
class TreeBuilder {
 public:
  TreeBuilder(const RecipeDocument& recipe, const RecipeValidationResult& validation,
              const RecipeExecutionPreview& preview)
      : doc_(recipe), d_(recipe.draft), issues_(validation.issues), preview_(preview) {}

  // Adds the children in the order they appear in the tree. Capture, ROI, Reference and Export are
  // there for any recipe; Inspect needs its step to be scheduled, and so do the three measurement
  // nodes. The ROI and Reference nodes show Disabled rather than vanish when nothing inspects.
  WorkflowTreeResult build() const {
    std::vector<WorkflowTreeNode> children;
    const auto& tools = d_.auto_measurement.tools;
    // Only enabled tools count, so a recipe whose tools are all switched off is treated below like
    // one without tools.
    const std::size_t enabled_tools =
        static_cast<std::size_t>(std::count_if(tools.begin(), tools.end(), [](const auto& t) { return t.enabled; }));
    const std::size_t manual = d_.manual_measurement.measurements.size();
    const auto& inspection = d_.inspection;
    const bool inspect = has_step(d_, WorkflowStepType::Inspect);
    const bool measure = has_step(d_, WorkflowStepType::Measure);

    const Size& frame = d_.capture.frame_size;
    // The capture switch only supplies the default status; a preview warning or block, or an issue
    // of the Capture category, can replace it.
    children.push_back(node_for_step(
        "capture", "Camera / Capture", "Defines the frame size expected by this recipe.", WorkflowStepType::Capture,
        Category::Capture, d_.capture.enabled ? NodeStatus::Ready : NodeStatus::NotConfigured,
        {"Recipe capture size: " + text::size_text(frame.width, frame.height),
         "Requested resolution: " + d_.capture.requested_resolution}));

    // An ROI counts as valid when both sides are above zero; its position is not looked at. Three
    // ROIs, one of them 0 wide, show as 3 definitions and 2 valid. The number is only displayed
    // and does not change the node's status.
    const std::size_t valid_rois = static_cast<std::size_t>(std::count_if(
        inspection.rois.begin(), inspection.rois.end(),
        [](const NamedRoi& r) { return r.rect.width > 0 && r.rect.height > 0; }));
    // The fourth argument is a piece of text searched for in issue codes, which keeps ROI issues
    // apart from reference issues although both belong to the Inspection category.
    children.push_back(inspection_node(
        "roi", "ROI Setup", "Regions that define what inspection compares.", "roi", inspection.rois.empty(),
        "ROI setup is not needed for this workflow.", "ROI definitions are available.",
        {fmt::format("ROI definitions: {}", inspection.rois.size()),
         fmt::format("Valid ROI definitions: {}", valid_rois)}));
    children.push_back(inspection_node(
        "reference", "Reference", "Golden image used by ROI comparison.", "reference", !inspection.reference,
        "Reference is not needed for this workflow.", "Reference metadata and image asset are configured.",
        {"Reference: " + (inspection.reference ? inspection.reference->id : std::string("Not configured"))}));

    // Comparison needs both an ROI and a reference, so lacking either makes Error the default that
    // node_for_step starts from.
    if (inspect) {
      children.push_back(node_for_step(
          "inspect", "Inspect / Compare", "Compares configured ROI areas against the saved reference.",
          WorkflowStepType::Inspect, Category::Inspection,
          inspection.rois.empty() || !inspection.reference ? NodeStatus::Error : NodeStatus::Ready,
          {fmt::format("ROI definitions: {}", inspection.rois.size()),
           fmt::format("Alignment: {}", inspection.alignment.enabled ? "Enabled" : "Disabled")}));
    }

    if (measure) {
      children.push_back(calibration_node());
      // Manual definitions alone are enough for the setup node, since it reports what is stored.
      // Whether a run can use them is told by the measure node's default status below.
      const bool defined = enabled_tools > 0 || manual > 0;
      children.push_back(node(
          "measurement-setup", enabled_tools > 0 ? "Auto Measurement Setup" : "Measurement Setup",
          defined ? issue_status(Category::Measurement) : NodeStatus::Error,
          "Saved measurement definitions that define what will be measured.",
          defined ? "Measurement setup is configured." : "Measurement setup needs at least one usable definition.",
          {fmt::format("Manual measurement items: {}", manual),
           fmt::format("Enabled Auto Measurement tools: {}", enabled_tools)}));
      // One enabled tool gives Ready whatever else is stored. With no enabled tool, two manual
      // definitions give Preview, and none at all gives Error.
      const NodeStatus measure_default =
          enabled_tools > 0 ? NodeStatus::Ready : (manual > 0 ? NodeStatus::Preview : NodeStatus::Error);
      WorkflowTreeNode measure_node = node_for_step(
          "measure", enabled_tools > 0 ? "Auto Measure" : "Measure", "Runs enabled Auto Measurement tools after capture.",
          WorkflowStepType::Measure, Category::Measurement, measure_default,
          {fmt::format("Enabled auto tools: {}", enabled_tools), fmt::format("Manual definitions: {}", manual)});
      // Replaces whatever message node_for_step chose, that of a validation issue included, while
      // the status stays as computed. It has to happen before the node is moved into the list.
      if (manual > 0 && enabled_tools == 0) {
        measure_node.message =
            "Manual measurement definitions are retained for the Measure workspace and are not replayed by Run "
            "Workflow.";
      }
      children.push_back(std::move(measure_node));
    }

    const auto& report = d_.report;
    // A recipe without a Report step gets Disabled as its default, whatever the report settings
    // say. With the step scheduled, a report that is switched off gives Warning, not Error.
    const NodeStatus export_default = !has_step(d_, WorkflowStepType::Report)
                                          ? NodeStatus::Disabled
                                          : (report.enabled ? NodeStatus::Ready : NodeStatus::Warning);
    children.push_back(node_for_step("export", "Export", "Workflow result outputs created by Run Workflow.",
                                     WorkflowStepType::Report, Category::Report, export_default,
                                     {fmt::format("PDF: {}", yes_no(report.include_pdf)),
                                      fmt::format("CSV: {}", yes_no(report.include_csv)),
                                      fmt::format("Annotated image: {}", yes_no(report.include_annotated_image))}));

    WorkflowTreeResult tree;
    tree.roots.push_back(recipe_node(std::move(children)));
    // Must equal the node id that recipe_node gives the root, or the selection would point at no
    // node.
    tree.selected_node_id = "recipe";
    return tree;
  }

 private:
  // Returns the first match in list order, whatever its severity, or null when there is none. An
  // empty pattern is found in any string, so leaving it out selects the whole category. The
  // pointer refers into the validation result and is valid only as long as that is.
  const RecipeValidationIssue* first_issue(Category category, std::string_view pattern = {}) const {
    for (const auto& i : issues_) {
      if (i.category == category && i.code.find(pattern) != std::string::npos) return &i;
    }
    return nullptr;
  }

  // Error for a failed issue of the category (whose code holds the pattern),
  // warning for a warning one, else ready.
  NodeStatus issue_status(Category category, std::string_view pattern = {}) const {
    bool warning = false;
    for (const auto& i : issues_) {
      if (i.category != category || i.code.find(pattern) == std::string::npos) continue;
      // A failure outranks all else and ends the search, whereas a warning is only remembered
      // because a failure may still follow it.
      if (i.severity == Severity::Failed) return NodeStatus::Error;
      warning = warning || i.severity == Severity::Warning;
    }
    return warning ? NodeStatus::Warning : NodeStatus::Ready;
  }

  // Builds the node of one workflow step. The status comes from the preview step of the given
  // type, or is the default if the preview has none. The message is the first issue of the
  // category if there is one, else the preview's status text, else the fixed text below.
  WorkflowTreeNode node_for_step(const char* node_id, std::string title, const char* description,
                                 WorkflowStepType type, Category category, NodeStatus default_status,
                                 std::vector<std::string> parameters) const {
    const auto step = std::find_if(preview_.steps.begin(), preview_.steps.end(),
                                   [&](const RecipeExecutionPreviewStep& s) { return s.step_type == type; });
    NodeStatus status = default_status;
    std::string message = "Step is not included in the execution preview.";
    if (step != preview_.steps.end()) {
      message = step->status_text;
      switch (step->severity) {
        case RecipeExecutionPreviewSeverity::Warning:
          status = NodeStatus::Warning;
          break;
        case RecipeExecutionPreviewSeverity::Blocked:
          status = NodeStatus::Error;
          break;
        case RecipeExecutionPreviewSeverity::Ready: {
          const NodeStatus from_issues = issue_status(category);
          // A ready preview step does not hide setup problems: issues of the category take over,
          // and without them the default stands. So a capture node defaulting to NotConfigured
          // keeps that status under a ready step with no issues, but turns to Warning if a Capture
          // warning exists.
          status = from_issues == NodeStatus::Ready ? default_status : from_issues;
          break;
        }
      }
    }
    // Comes last so that the concrete issue text replaces the preview's general one. It applies
    // even when the step is not in the preview, in which case the status is still the default.
    if (const auto* i = first_issue(category)) message = i->message;
    return node(node_id, std::move(title), status, description, std::move(message), std::move(parameters));
  }

  // The ROI and Reference nodes: needed only with an inspect step, matched to
  // the inspection issues whose code holds the pattern.
  WorkflowTreeNode inspection_node(const char* node_id, const char* title, const char* description,
                                   std::string_view pattern, bool missing, const char* not_needed,
                                   const char* configured, std::vector<std::string> parameters) const {
    // Without an Inspect step the status stays Disabled even if issues match; only the message can
    // then still come from an issue.
    NodeStatus status = NodeStatus::Disabled;
    std::string message = not_needed;
    if (has_step(d_, WorkflowStepType::Inspect)) {
      // Missing data is an Error in itself, so the node does not depend on validation having
      // raised an issue for it.
      status = missing ? NodeStatus::Error : issue_status(Category::Inspection, pattern);
      message = configured;
    }
    if (const auto* i = first_issue(Category::Inspection, pattern)) message = i->message;
    return node(node_id, title, status, description, std::move(message), std::move(parameters));
  }

  WorkflowTreeNode calibration_node() const {
    const auto& measurements = d_.manual_measurement.measurements;
    const auto& tools = d_.auto_measurement.tools;
    // Angles do not depend on the scale, so a recipe with only angle measurements needs no
    // calibration. Any other geometry counts as a length, and an empty list gives false.
    const bool lengths = std::any_of(measurements.begin(), measurements.end(), [](const auto& m) {
      return !std::holds_alternative<AngleGeometry>(m.geometry);
    });
    const bool tools_need = std::any_of(tools.begin(), tools.end(), needs_calibration);
    const bool calibrated = d_.manual_measurement.calibration.has_value();
    NodeStatus status = NodeStatus::Disabled;
    const char* message = "Calibration is not required by the configured tools.";
    // The order sets the rank: an existing calibration settles the matter, then tools that need
    // one give Warning, then stored manual lengths give the milder Preview. A tool with an enabled
    // "mm" tolerance next to manual lengths therefore shows the Warning.
    if (calibrated) {
      status = NodeStatus::Ready;
      message = "Calibration is available.";
    } else if (tools_need) {
      status = NodeStatus::Warning;
      message = "Enabled Auto Measurement requires calibration for millimeter tolerances.";
    } else if (lengths) {
      status = NodeStatus::Preview;
      message = "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.";
    }
    // Required is worked out apart from Available, so a calibrated recipe that needs no scale
    // shows Ready with "Required: No" and "Available: Yes".
    return node("measurement-calibration", "Calibration / Scale", status,
                "Scale calibration used by physical measurement tools.", message,
                {fmt::format("Required: {}", yes_no(lengths || tools_need)),
                 fmt::format("Available: {}", yes_no(calibrated))});
  }

  // The root's status follows the overall severity of the preview and is not gathered from the
  // children, so a child may show Error while the root differs.
  WorkflowTreeNode recipe_node(std::vector<WorkflowTreeNode> children) const {
    NodeStatus status = NodeStatus::Ready;
    const char* message = "Recipe workflow is ready.";
    if (preview_.severity == RecipeExecutionPreviewSeverity::Warning) {
      status = NodeStatus::Warning;
      message = "Recipe workflow has setup warnings.";
    } else if (preview_.severity == RecipeExecutionPreviewSeverity::Blocked) {
      status = NodeStatus::Error;
      message = "Recipe workflow is blocked.";
    }
    return node("recipe", "Recipe: " + d_.name, status,
                "Reusable workflow template for similar inspection or measurement jobs.", message,
                {fmt::format("Mode: {}", json::variant_name(d_.mode)),
                 fmt::format("Workflow steps: {}", d_.workflow_steps.size()),
                 fmt::format("Schema: {}", doc_.schema_version), fmt::format("Revision: {}", doc_.revision)},
                std::move(children));
  }

  // The builder copies none of its inputs. The recipe, validation and preview must outlive it and
  // must not be moved from until build has returned.
  const RecipeDocument& doc_;
  // Refers to the draft inside doc_, kept as a shortcut; doc_ itself is needed for the schema
  // version and revision.
  const RecipeDraft& d_;
  const Issues& issues_;
  const RecipeExecutionPreview& preview_;
};

// Looks across all categories, unlike the tree's search, and returns null if no issue has the
// severity. The pointer stays valid only while the list is unchanged.
const RecipeValidationIssue* first_of_severity(const Issues& issues, Severity severity) {
  for (const auto& i : issues) {
    if (i.severity == severity) return &i;
  }
  return nullptr;
}

// The checks run from the most basic obstacle to the least, and the first that applies decides the
// verdict, so their order is part of the behaviour. Each result holds a status, the next action
// and the reason for it.
WorkflowSetupReadiness readiness(const RecipeDraft& d, const std::optional<Size>& frame_size,
                                 const RecipeValidationResult& validation, const RecipeExecutionPreview& preview,
                                 bool stale) {
  using Status = WorkflowSetupStatus;
  // With no frame the verdict is the same for any recipe, even one whose validation also failed.
  if (!frame_size) return {Status::CannotRun, "Start camera preview", "No current frame is available."};
  if (recipe::recipe_automation_role(d) == RecipeAutomationRole::ManualMeasurementLegacy) {
    return {Status::CannotRun, "Use the Measurement workspace",
            "Manual Measurement recipes do not replay operator pointer input."};
  }
  // Asked before the blocked preview, because an issue can name its own next action and message
  // while the preview branch has only general texts. The fallback is used when the issue offers no
  // action.
  if (const auto* i = first_of_severity(validation.issues, Severity::Failed)) {
    return {Status::NeedsSetup, i->next_action.value_or("Complete the required recipe setup."), i->message};
  }
  if (preview.severity == RecipeExecutionPreviewSeverity::Blocked) {
    return {Status::CannotRun, "Resolve the blocked workflow step", "Execution preview is blocked."};
  }
  // A single warning is enough to withhold Ready, but it is reported only once failures and a
  // blocked preview have been ruled out.
  if (const auto* i = first_of_severity(validation.issues, Severity::Warning)) {
    return {Status::NeedsSetup, i->next_action.value_or("Review the setup warning."), i->message};
  }
  const auto& inspection = d.inspection;
  const auto& tools = d.auto_measurement.tools;
  // Being scheduled is not enough: the inspection must also be enabled and have at least one ROI
  // and a reference. Likewise, measuring below needs its step and an enabled tool.
  const bool inspects = has_step(d, WorkflowStepType::Inspect) && inspection.enabled && !inspection.rois.empty() &&
                        inspection.reference.has_value();
  const bool measures = has_step(d, WorkflowStepType::Measure) &&
                        std::any_of(tools.begin(), tools.end(), [](const auto& t) { return t.enabled; });
  // Either branch makes the recipe runnable. A stale result changes only the wording, and the
  // status is Ready in both cases.
  if (inspects || measures) {
    return stale ? WorkflowSetupReadiness{Status::Ready, "Run Workflow to update the result",
                                          "Setup is ready; latest result is stale."}
                 : WorkflowSetupReadiness{Status::Ready, "Run Workflow", "Setup is ready to run."};
  }
  return {Status::CannotRun, "Enable an Auto Measurement tool or schedule the Inspect step",
          "Run Workflow schedules no automatic inspection or enabled Auto Measurement branch; stored manual "
          "measurement definitions are not replayed."};
}

}  // namespace

// Fails with the error of whichever step fails first, validation before preview, and then returns
// no partial overview. Both steps get the same frame size, so their findings describe the same
// situation.
Expected<WorkflowOverview> build_workflow_overview(const RecipeDocument& recipe, const std::optional<Size>& frame_size,
                                                   bool latest_result_is_stale) {
  auto validation = recipe_setup::validate_recipe_setup(recipe.draft, frame_size);
  if (!validation) return fail(validation.error());
  auto preview = recipe_setup::build_recipe_execution_preview(recipe.draft, frame_size);
  if (!preview) return fail(preview.error());
  WorkflowOverview overview;
  // Readiness and tree both read validation and preview through references, so they must be
  // finished before the two moves below empty those objects.
  overview.readiness = readiness(recipe.draft, frame_size, *validation, *preview, latest_result_is_stale);
  overview.tree = TreeBuilder(recipe, *validation, *preview).build();
  overview.validation = std::move(*validation);
  overview.preview = std::move(*preview);
  return overview;
}

// Hashes the compact JSON of the draft, whose keys are written in declaration order, so equal
// drafts give equal text. Schema version and revision lie outside the draft and do not affect the
// result. The work is done on a copy, leaving the caller's recipe as it was.
Expected<std::string> workflow_configuration_fingerprint(const RecipeDocument& recipe) {
  RecipeDraft copy = recipe.draft;
  // Which tool is selected is cleared first, so that choosing another one in the same recipe keeps
  // the fingerprint unchanged.
  copy.auto_measurement.selected_tool_id.reset();
  // Two calibrations that differ only in their creation time must hash alike, so the time is set
  // to one fixed value. Without a calibration there is nothing to reset.
  if (copy.manual_measurement.calibration) copy.manual_measurement.calibration->created_at_ms = 0;
  auto hex = digest::sha256_hex(json::write_compact(copy));
  if (!hex) {
    return fail(AppError::fatal("workflow_fingerprint_failed",
                                "Unable to fingerprint the recipe configuration: " + hex.error().cause));
  }
  return std::move(*hex);
}

// Folds the tool results by rank: Error, then Failed, then Warning, then Passed. Ok, NotRun and Ng
// together give Failed, Ok and NotRun give Warning, and Ok with Measured gives Passed.
WorkflowStepRunStatus auto_measurement_workflow_status(const AutoMeasurementBatchResult& result) {
  // An empty batch would otherwise set no flag in the loop and come out as Passed, though nothing
  // was measured.
  if (result.results.empty()) return WorkflowStepRunStatus::Warning;
  bool ng = false;
  bool doubtful = false;
  for (const auto& tool : result.results) {
    switch (tool.status) {
      case AutoMeasurementResultStatus::Error:
        return WorkflowStepRunStatus::Error;
      case AutoMeasurementResultStatus::Ng:
        // Does not return yet, because a later tool may hold an Error, which ranks higher.
        ng = true;
        break;
      case AutoMeasurementResultStatus::NotRun:
      case AutoMeasurementResultStatus::NotSupported:
      case AutoMeasurementResultStatus::Warning:
      case AutoMeasurementResultStatus::NotEvaluated:
        doubtful = true;
        break;
      // Measured counts as a pass just like Ok. With no default branch, a status added to the
      // enumeration needs a case here, or it would leave both flags untouched and also count as
      // passed.
      case AutoMeasurementResultStatus::Measured:
      case AutoMeasurementResultStatus::Ok:
        break;
    }
  }
  if (ng) return WorkflowStepRunStatus::Failed;
  return doubtful ? WorkflowStepRunStatus::Warning : WorkflowStepRunStatus::Passed;
}

}  // namespace orvanel::workflow
