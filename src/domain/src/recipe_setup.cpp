/*
 * Checks whether a recipe draft is ready to run and describes, step by step, what a run would do.
 * validate_recipe_setup first puts the draft through the structural rules, then a one-shot
 * SetupCheck walks capture, inspection, measurement, report and general settings, gathering issues
 * and summary lines in one shared result. build_recipe_execution_preview starts from that
 * validation, files each issue under the matching workflow step by category, and derives a
 * severity per step and overall. The small text helpers at the top serve both paths, so the
 * summary and the preview word the same setting alike. Nothing here changes the draft or runs a
 * step.
 */
#include "orvanel/domain/recipe_setup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/measurement.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::recipe_setup {

namespace {

using Severity = RecipeValidationSeverity;
using Category = RecipeValidationCategory;
using ToolType = AutoMeasurementToolType;

constexpr std::string_view kManualNotReplayed =
    "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.";
constexpr std::string_view kInspectionUnaffected =
    "No Auto Measurement tool is enabled; the runnable inspection branch is not affected.";

// Puts the separator only between parts, so one part comes back unchanged and an empty list gives
// an empty string. Callers that want a word for an empty list supply it themselves, as head_lines
// does with "Empty".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

const char* enabled_text(bool on) { return on ? "Enabled" : "Disabled"; }
const char* on_off(bool on) { return on ? "On" : "Off"; }
const char* yes_no(bool on) { return on ? "Yes" : "No"; }
const char* available_text(bool on) { return on ? "Available" : "Missing"; }

// An absent optional and a blank string count the same: both mean the asset path is missing. Only
// the text is examined; no file is looked up.
bool present_not_blank(const std::optional<std::string>& s) { return s && !text::is_blank(*s); }

bool has_step(const RecipeDraft& draft, WorkflowStepType type) {
  return std::find(draft.workflow_steps.begin(), draft.workflow_steps.end(), type) != draft.workflow_steps.end();
}

// These four tools share the edge-pair settings, so auto_tool_detail_lines prints the edge pair
// line only for them and reports them as plainly "Runnable". A new tool type of this kind has to
// be added here.
bool edge_pair_tool(ToolType type) {
  return type == ToolType::EdgeDistance || type == ToolType::Width || type == ToolType::Height ||
         type == ToolType::Gap;
}

std::size_t enabled_tool_count(const RecipeDraft& draft) {
  const auto& tools = draft.auto_measurement.tools;
  return static_cast<std::size_t>(
      std::count_if(tools.begin(), tools.end(), [](const AutoMeasurementTool& t) { return t.enabled; }));
}

// Inspect step present, inspection enabled, with ROIs and a reference.
bool runnable_inspection(const RecipeDraft& draft) {
  // This is a coarse test: it does not look at the reference's paths or hash. measure_checks
  // therefore pairs it with failed_inspection_issue, while step_details uses it alone.
  const auto& inspection = draft.inspection;
  return has_step(draft, WorkflowStepType::Inspect) && inspection.enabled && !inspection.rois.empty() &&
         inspection.reference.has_value();
}

std::string trimmed_or_not_available(const std::string& s) {
  // The trimmed view points into s, so the result is copied into a new string before it is
  // returned.
  const std::string_view t = text::trim(s);
  return t.empty() ? std::string("Not available") : std::string(t);
}

std::string current_frame_line(const std::optional<Size>& current) {
  return current ? "Current frame size: " + text::size_text(current->width, current->height)
                 : std::string("Current frame size: Not available");
}

// The pattern must hold three placeholders in this order: difference limit, pixel threshold, noise
// reduction text. The validation summary and the preview pass different wording but share the
// values. A pixel threshold of 0 is shown as 1.
std::string difference_parameters(const char* pattern, const ReferenceComparisonSettings& comparison) {
  return fmt::format(pattern, comparison.difference_threshold_percent,
                     std::max<unsigned>(1, comparison.pixel_threshold), on_off(comparison.noise_reduction_enabled));
}

// Shows the search ranges after limiting them, not as stored: the global range is held to 10 to
// 1000 and the local range to at most 50. A recipe with 5 and 80 is printed as ±10 px and ±50 px.
// The scores are printed without limiting.
std::string alignment_line(const AlignmentSettings& a) {
  return fmt::format("Alignment: {} | global ±{} px @ {:.2} | local {} ±{} px @ {:.2}", enabled_text(a.enabled),
                     std::clamp<std::uint32_t>(a.maximum_search_range_pixels, 10, 1000), a.minimum_score,
                     enabled_text(a.local_refinement_enabled), std::min<std::uint32_t>(a.local_search_range_pixels, 50),
                     a.minimum_local_match_score);
}

// Validation, the Measure step preview and the per-tool lines all get their verdict through this
// call, so for the same draft and frame size they quote the same quality and reason.
CalibrationQualityInfo calibration_quality(const RecipeDraft& draft, const std::optional<Size>& current) {
  return measurement::evaluate_calibration_quality(draft.manual_measurement.calibration, current);
}

std::string quality_text(const CalibrationQualityInfo& q) {
  return fmt::format("{} - {}", display_name(q.quality), q.reason);
}

// Exactly the two letters m and m in either case, nothing trimmed.
bool millimeter_unit(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'm' || unit[0] == 'M') && (unit[1] == 'm' || unit[1] == 'M');
}

// A tolerance that is present but switched off is treated just like one that is absent, both in
// tool_checks and in tolerance_preview.
bool enabled_tolerance(const std::optional<AutoMeasurementTolerance>& t) { return t && t->enabled; }

AutoMeasurementSearchRoiType needed_roi_type(ToolType type) {
  switch (type) {
    case ToolType::CircleDiameter:
      return AutoMeasurementSearchRoiType::Circle;
    case ToolType::RectangleWidthHeight:
      return AutoMeasurementSearchRoiType::RectangleWidthHeight;
    case ToolType::EdgeAngle:
      return AutoMeasurementSearchRoiType::EdgeAngle;
    // The default covers EdgeDistance, Width, Height and Gap, which all expect a region of the
    // EdgeDistance type. A new tool type would also land here silently, so give it its own case if
    // it needs another region.
    default:
      return AutoMeasurementSearchRoiType::EdgeDistance;
  }
}

// Collects the issues and summary lines of one setup validation.
class SetupCheck {
 public:
  // Keeps references to both arguments, so they must outlive the object. The quality is computed
  // once here from the parameters and then reused by measurement_lines and by every tool check.
  SetupCheck(const RecipeDraft& draft, const std::optional<Size>& current)
      : d_(draft), current_(current), quality_(calibration_quality(draft, current)) {}

  // The order is part of the result: issues and summary lines appear in the order they are added,
  // and finish takes its reason from the first failure. inspection_checks must also come before
  // measure_checks, which looks for inspection failures already recorded. Inspection and
  // measurement checks run only if their step is in the workflow, while their summary lines are
  // always written. Call this once per object, because finish moves the result out.
  RecipeValidationResult run() {
    head_lines();
    capture_checks();
    inspection_lines();
    if (has_step(d_, WorkflowStepType::Inspect)) inspection_checks();
    measurement_lines();
    if (has_step(d_, WorkflowStepType::Measure)) measure_checks();
    report_checks();
    general_checks();
    return finish();
  }

 private:
  // Every issue raised by this class carries a next action, since the parameter is a plain string
  // that is turned into the optional field of the issue.
  void add(Severity severity, Category category, const char* code, std::string message, const char* next_action) {
    result_.issues.push_back(issue(severity, category, code, std::move(message), next_action));
  }
  void line(std::string s) { result_.summary_lines.push_back(std::move(s)); }

  void head_lines() {
    line(fmt::format("Mode: {}", json::variant_name(d_.mode)));
    std::vector<std::string> steps;
    for (const auto step : d_.workflow_steps) steps.emplace_back(json::variant_name(step));
    line("Workflow: " + (steps.empty() ? std::string("Empty") : join(steps, " → ")));
    line("Capture: " + text::size_text(d_.capture.frame_size.width, d_.capture.frame_size.height));
    line("Requested resolution: " + trimmed_or_not_available(d_.capture.requested_resolution));
    line(current_frame_line(current_));
  }

  void capture_checks() {
    // This does not ask whether the workflow has a Capture step, so a recipe without one still
    // gets the warning when capture is disabled.
    if (!d_.capture.enabled) {
      add(Severity::Warning, Category::Capture, "capture_disabled", "Capture step is not configured.",
          "Enable Capture before running a camera workflow.");
    }
    // Without a current frame there is nothing to compare. No issue is raised, and head_lines has
    // already written that the frame size is not available.
    if (!current_) return;
    const Size& recipe = d_.capture.frame_size;
    if (*current_ == recipe) {
      line("Capture check: OK");
      return;
    }
    add(Severity::Warning, Category::Capture, "capture_frame_mismatch",
        fmt::format("Current frame {} differs from recipe capture {}.",
                    text::size_text(current_->width, current_->height), text::size_text(recipe.width, recipe.height)),
        "Switch the camera to the recipe resolution or update the recipe.");
    line("Capture check: Warning - current frame size differs from recipe.");
  }

  void inspection_lines() {
    const auto& inspection = d_.inspection;
    line(fmt::format("Inspection: {} ROI, reference {}", inspection.rois.size(),
                     inspection.reference ? "available" : "missing"));
    line(difference_parameters("Inspection parameters: difference ≤ {:.3}%, pixel threshold {}, noise reduction {}",
                               inspection.comparison));
    line(alignment_line(inspection.alignment));
  }

  // Runs only when the workflow has an Inspect step. The disabled, region, reference and alignment
  // tests are independent, so one draft can collect several failures here. A disabled inspection
  // does not stop the remaining tests.
  void inspection_checks() {
    const auto& inspection = d_.inspection;
    if (!inspection.enabled) {
      add(Severity::Failed, Category::Inspection, "inspection_disabled",
          "Inspection workflow is enabled, but its definition is disabled.",
          "Enable Inspection or remove the Inspect step.");
    }
    if (inspection.rois.empty()) {
      add(Severity::Failed, Category::Inspection, "inspection_roi_missing", "No ROI is defined for inspection.",
          "Draw at least one inspection ROI.");
    }
    // The reference tests form a chain, from no reference to blank path to bad hash to incomplete
    // bundle, and only the first problem is reported. Each later branch relies on the earlier ones
    // having passed.
    if (!inspection.reference) {
      add(Severity::Failed, Category::Inspection, "inspection_reference_missing",
          "Reference image is not available in the recipe.", "Capture a reference image for this recipe.");
    } else if (const auto& reference = *inspection.reference; text::is_blank(reference.raw_image_relative_path)) {
      add(Severity::Failed, Category::Inspection, "inspection_reference_asset_missing",
          "Reference metadata exists, but its raw image asset is missing.", "Capture the reference image again.");
    } else if (!digest::is_sha256_hex(reference.raw_image_sha256)) {
      // The structural rules refuse such a hash first; kept for drafts checked
      // without them.
      add(Severity::Failed, Category::Inspection, "inspection_reference_hash_invalid",
          "Reference image content identity is missing or invalid.", "Reload or capture the reference image again.");
    } else {
      const bool annotated = present_not_blank(reference.annotated_image_relative_path);
      const bool metadata = present_not_blank(reference.metadata_relative_path);
      // The raw image is reported as available without another test, because reaching this branch
      // means its path is not blank and its hash has the right form.
      line(fmt::format("Reference assets: raw {} | annotated {} | metadata {}", available_text(true),
                       available_text(annotated), available_text(metadata)));
      if (!annotated || !metadata) {
        add(Severity::Failed, Category::Inspection, "inspection_reference_bundle_incomplete",
            "Reference image bundle is missing its annotated image or metadata asset.",
            "Capture the reference image again.");
      }
    }
    if (inspection.alignment.enabled && !inspection.alignment.alignment_roi_id) {
      add(Severity::Failed, Category::Inspection, "alignment_roi_required",
          "Position alignment is enabled without an alignment ROI.",
          "Select an alignment ROI or disable position alignment.");
    }
  }

  void measurement_lines() {
    const auto& manual = d_.manual_measurement;
    line(fmt::format("Measurement: {} manual, {} enabled / {} auto tools", manual.measurements.size(),
                     enabled_tool_count(d_), d_.auto_measurement.tools.size()));
    line("Manual tools: " + join(manual_tool_names(manual.measurements), " | "));
    // Any stored geometry other than an angle makes calibration count as required, since an angle
    // does not depend on the length of a pixel. Angles alone, or no manual measurements at all,
    // give "No".
    const bool required = std::any_of(manual.measurements.begin(), manual.measurements.end(), [](const auto& m) {
      return !std::holds_alternative<AngleGeometry>(m.geometry);
    });
    line(fmt::format("Calibration required: {}", yes_no(required)));
    line(fmt::format("Calibration available in recipe: {}", yes_no(manual.calibration.has_value())));
    line("Calibration quality: " + quality_text(quality_));
  }

  // Looks at what inspection_checks has recorded so far, so it answers correctly only after that
  // method has run. It catches faults that runnable_inspection does not test, such as a blank raw
  // image path or an incomplete bundle.
  bool failed_inspection_issue() const {
    return std::any_of(result_.issues.begin(), result_.issues.end(), [](const RecipeValidationIssue& i) {
      return i.category == Category::Inspection && i.severity == Severity::Failed;
    });
  }

  void measure_checks() {
    const auto& tools = d_.auto_measurement.tools;
    const bool manual = !d_.manual_measurement.measurements.empty();
    if (manual) line(std::string(kManualNotReplayed));
    // Fails only when there are neither manual definitions nor tools of any kind. Manual
    // definitions alone pass this test, even though the line above says they are not replayed.
    // Tools that exist but are all disabled are handled by the next test.
    if (!manual && tools.empty()) {
      add(Severity::Failed, Category::Measurement, "measurement_definition_missing",
          "Measurement workflow has no manual or enabled Auto Measurement definition.",
          "Add an Auto Measurement tool or remove the Measure step.");
    }
    // With tools present but none enabled, a working inspection turns the warning into a mere
    // summary line. For example, two disabled tools beside an inspection with regions, a complete
    // reference and no recorded failure give only the note; take the regions away and the
    // auto_tools_disabled warning appears.
    if (!tools.empty() && enabled_tool_count(d_) == 0) {
      if (runnable_inspection(d_) && !failed_inspection_issue()) {
        line(std::string(kInspectionUnaffected));
      } else {
        add(Severity::Warning, Category::Measurement, "auto_tools_disabled", "No enabled Auto Measurement tools.",
            "Enable at least one Auto Measurement tool or remove the Measure step.");
      }
    }
    for (const auto& tool : tools) {
      if (!tool.enabled) continue;
      // The helper returns a fresh vector that lives as long as the loop, so its strings can be
      // moved out instead of copied.
      for (auto& l : auto_tool_detail_lines(tool, d_, current_)) line(std::move(l));
      tool_checks(tool);
    }
    line("Workflow executes enabled Auto Measurement tools; batch detail is stored in batch_tool_results.csv.");
  }

  // Adds the issues of one enabled tool; the caller skips disabled ones. Tests that make the later
  // ones pointless return early, while the rest continue so that several problems of the same tool
  // are listed together.
  void tool_checks(const AutoMeasurementTool& tool) {
    const std::string& n = tool.name;
    const bool calibrated = d_.manual_measurement.calibration.has_value();
    // This comes before the early returns, so an unsupported tool gets the warning as well. It is
    // raised for each enabled tool. A missing calibration is not reported here; that matters only
    // for millimeter limits, further down.
    if (calibrated &&
        (quality_.quality == CalibrationQualityLevel::Check || quality_.quality == CalibrationQualityLevel::Poor)) {
      add(Severity::Warning, Category::Calibration, "auto_calibration_quality_check",
          fmt::format("Auto Measurement tool '{}' calibration quality is {}: {}", n, display_name(quality_.quality),
                      quality_.reason),
          "Recheck calibration with a longer line at the current frame size.");
    }
    if (tool.tool_type == ToolType::EdgeAngle) {
      add(Severity::Failed, Category::Measurement, "auto_tool_not_supported",
          fmt::format("Auto Measurement tool '{}' uses Automatic Angle, which is not supported.", n),
          "Choose Edge Distance, Circle Diameter, or Width / Height.");
      return;
    }
    // A region that exists but is switched off counts as missing. The return also protects the
    // dereference that follows.
    if (!tool.search_roi || !tool.search_roi->enabled) {
      add(Severity::Failed, Category::Measurement, "auto_search_roi_missing",
          fmt::format("Auto Measurement tool '{}' has no enabled Search ROI.", n), "Draw a Search ROI for the tool.");
      return;
    }
    const auto& search = *tool.search_roi;
    // There is no return here, unlike the two failures above: the region exists, so its direction,
    // its type and the tolerances can still be checked.
    if (search.search_area_mode == AutoMeasurementSearchAreaMode::FullFrame) {
      add(Severity::Failed, Category::Measurement, "auto_full_frame_not_supported",
          fmt::format("Auto Measurement tool '{}' requests Full Frame search, which is not supported.", n),
          "Change the search area to Search ROI.");
    }
    // Both the region and the tool must leave the direction open, because either one can supply
    // it. auto_tool_detail_lines prefers the region's direction and falls back to the tool's.
    // Width, Gap and Height have a fixed direction there and need no such test.
    if (tool.tool_type == ToolType::EdgeDistance && search.direction == AutoMeasurementDirection::Any &&
        tool.direction == AutoMeasurementDirection::Any) {
      add(Severity::Warning, Category::Measurement, "auto_direction_required",
          fmt::format("Auto Measurement tool '{}' requires Horizontal or Vertical direction.", n),
          "Select Horizontal or Vertical edge search direction.");
    }
    if (search.roi_type != needed_roi_type(tool.tool_type)) {
      add(Severity::Warning, Category::Measurement, "auto_search_roi_type_mismatch",
          fmt::format("Auto Measurement tool '{}' Search ROI type does not match the tool.", n),
          "Redraw the Search ROI after selecting the tool type.");
    }
    // A tool that only measures needs no limits, so its tolerance settings are not looked at.
    if (tool.evaluation_mode != AutoMeasurementEvaluationMode::ToleranceCheck) return;
    // Holds pointers into the tool's own optionals, which stay valid because the tool is not
    // changed during the check.
    std::vector<const AutoMeasurementTolerance*> limits;
    const auto consider = [&](const std::optional<AutoMeasurementTolerance>& t) {
      if (enabled_tolerance(t)) limits.push_back(&*t);
    };
    // A width and height tool uses its two separate tolerances and ignores the single one; other
    // tools do the opposite. One enabled tolerance of the two is enough to avoid the failure
    // below.
    if (tool.tool_type == ToolType::RectangleWidthHeight) {
      consider(tool.width_tolerance);
      consider(tool.height_tolerance);
    } else {
      consider(tool.tolerance);
    }
    if (limits.empty()) {
      add(Severity::Failed, Category::Measurement, "auto_tolerance_missing",
          fmt::format("Auto Measurement tool '{}' is set to Tolerance Check without enabled limits.", n),
          "Configure tolerance limits or choose Measure Only.");
      return;
    }
    // One limit in millimeters is enough. If the width limit is in pixels and the height limit in
    // mm, an uncalibrated recipe gets one warning for the tool, not one per limit.
    const bool millimeters =
        std::any_of(limits.begin(), limits.end(), [](const auto* t) { return millimeter_unit(t->unit); });
    if (millimeters && !calibrated) {
      add(Severity::Warning, Category::Calibration, "calibration_required_for_tolerance",
          fmt::format("Tool '{}' can measure pixels, but millimeter tolerance will be Not evaluated without "
                      "calibration.",
                      n),
          "Calibrate the current frame before tolerance judgement.");
    }
  }

  void report_checks() {
    const auto& report = d_.report;
    line(fmt::format("Report: {} | PDF {} | CSV {} | annotated image {}", report.enabled ? "enabled" : "disabled",
                     enabled_text(report.include_pdf), enabled_text(report.include_csv),
                     enabled_text(report.include_annotated_image)));
    // The two report warnings exclude each other: this one needs the report disabled, the next
    // needs it enabled. The next one does not require a Report step, so it can appear in a
    // workflow that has none.
    if (has_step(d_, WorkflowStepType::Report) && !report.enabled) {
      add(Severity::Warning, Category::Report, "report_disabled", "Report step exists, but report output is disabled.",
          "Enable at least one report output or remove the Report step.");
    }
    if (report.enabled && !report.include_pdf && !report.include_csv && !report.include_annotated_image) {
      add(Severity::Warning, Category::Report, "report_output_empty", "Report is enabled without an output format.",
          "Enable PDF, CSV, or annotated image output.");
    }
  }

  void general_checks() {
    if (d_.mode == RecipeMode::Draft) {
      add(Severity::Warning, Category::General, "recipe_draft", "Recipe mode is Draft.",
          "Configure Inspection or Measurement before production use.");
    }
    if (d_.workflow_steps.empty()) {
      add(Severity::Warning, Category::General, "workflow_empty", "Workflow is empty.",
          "Configure Inspection or Measurement before running.");
    }
    // Counts definitions, not whether they can run. A single disabled tool, or an enabled
    // inspection without regions, is enough to suppress this warning; other checks deal with those
    // cases.
    if (d_.auto_measurement.tools.empty() && d_.manual_measurement.measurements.empty() && !d_.inspection.enabled) {
      add(Severity::Warning, Category::General, "recipe_definition_empty",
          "Recipe has no inspection, manual measurement, or auto measurement definition.",
          "Configure at least one inspection or measurement definition.");
    }
  }

  // Closes the result: the worst severity found becomes the overall one, the setup line follows
  // the lines gathered so far, and each issue is then repeated as text. The list of issues is not
  // changed here, so the iterator to the first failure stays valid throughout.
  RecipeValidationResult finish() {
    auto& issues = result_.issues;
    const auto failed = std::find_if(issues.begin(), issues.end(),
                                     [](const RecipeValidationIssue& i) { return i.severity == Severity::Failed; });
    const bool warning = std::any_of(issues.begin(), issues.end(),
                                     [](const RecipeValidationIssue& i) { return i.severity == Severity::Warning; });
    result_.severity = failed != issues.end() ? Severity::Failed : (warning ? Severity::Warning : Severity::Passed);
    line(fmt::format("Setup: {}", json::variant_name(result_.severity)));
    // Inserted at the front so that the reason is the first thing read. With a frame size warning
    // followed by a missing region, the severity is Failed and the first line reads "Reason: No
    // ROI is defined for inspection."
    if (failed != issues.end()) result_.summary_lines.insert(result_.summary_lines.begin(), "Reason: " + failed->message);
    for (const auto& i : issues) {
      line(fmt::format("{}: {} - {}", json::variant_name(i.category), json::variant_name(i.severity), i.message));
    }
    // Moving from the member leaves it spent, which is acceptable because the object is a
    // temporary used for a single run.
    return std::move(result_);
  }

  // Both references belong to the caller of validate_recipe_setup and are only read.
  const RecipeDraft& d_;
  const std::optional<Size>& current_;
  const CalibrationQualityInfo quality_;
  RecipeValidationResult result_;
};

// ---------------------------------------------------------------------------
// Execution preview

using PreviewSeverity = RecipeExecutionPreviewSeverity;

// The switch has no default, so compilers that check enum switches can point out a new step type.
// The empty string after it covers values outside the enum.
const char* step_title(WorkflowStepType type) {
  switch (type) {
    case WorkflowStepType::Capture:
      return "Capture current frame";
    case WorkflowStepType::Inspect:
      return "Inspect / compare";
    case WorkflowStepType::Measure:
      return "Run measurements";
    case WorkflowStepType::Report:
      return "Save report outputs";
  }
  return "";
}

// Decides which step shows an issue in the preview. Calibration has no step of its own and goes
// under Measure. General issues match no step, so they affect only the overall severity of the
// preview.
bool filed_under(WorkflowStepType type, Category category) {
  switch (type) {
    case WorkflowStepType::Capture:
      return category == Category::Capture;
    case WorkflowStepType::Inspect:
      return category == Category::Inspection;
    case WorkflowStepType::Measure:
      return category == Category::Measurement || category == Category::Calibration;
    case WorkflowStepType::Report:
      return category == Category::Report;
  }
  return false;
}

const char* status_text(PreviewSeverity severity) {
  switch (severity) {
    case PreviewSeverity::Ready:
      return "Ready";
    case PreviewSeverity::Warning:
      return "Warning";
    case PreviewSeverity::Blocked:
      return "Blocked";
  }
  return "";
}

// Describes the settings of one step only; the caller appends the matching issues afterwards.
// Every line is read straight from the draft, so a step is described in full even when it turns
// out to be blocked.
std::vector<std::string> step_details(WorkflowStepType type, const RecipeDraft& d,
                                      const std::optional<Size>& current) {
  std::vector<std::string> lines;
  switch (type) {
    case WorkflowStepType::Capture:
      lines.push_back("Recipe capture size: " + text::size_text(d.capture.frame_size.width, d.capture.frame_size.height));
      lines.push_back(current_frame_line(current));
      lines.push_back("Requested resolution: " + trimmed_or_not_available(d.capture.requested_resolution));
      break;
    case WorkflowStepType::Inspect: {
      const auto& inspection = d.inspection;
      const auto& reference = inspection.reference;
      lines.push_back(fmt::format("ROI definitions: {}", inspection.rois.size()));
      // Without a reference all three assets read "Missing". The reference is tested first in each
      // expression because the paths can be read only when it exists.
      lines.push_back(fmt::format("Reference: raw {} | annotated {} | metadata {}",
                                  available_text(reference && !text::is_blank(reference->raw_image_relative_path)),
                                  available_text(reference && present_not_blank(reference->annotated_image_relative_path)),
                                  available_text(reference && present_not_blank(reference->metadata_relative_path))));
      lines.push_back(difference_parameters("Difference: limit {:.3}% | pixel threshold {} | noise reduction {}",
                                            inspection.comparison));
      lines.push_back(alignment_line(inspection.alignment));
      break;
    }
    case WorkflowStepType::Measure: {
      const auto& manual = d.manual_measurement;
      const auto& tools = d.auto_measurement.tools;
      const std::size_t enabled = enabled_tool_count(d);
      lines.push_back(fmt::format("Manual items: {}", manual.measurements.size()));
      lines.push_back("Manual tools: " + join(manual_tool_names(manual.measurements), " | "));
      if (!manual.measurements.empty()) lines.emplace_back(kManualNotReplayed);
      if (enabled == 0 && !tools.empty() && runnable_inspection(d)) lines.emplace_back(kInspectionUnaffected);
      lines.push_back(fmt::format("Auto Measurement: {} enabled / {} total", enabled, tools.size()));
      lines.push_back(fmt::format("Calibration: {} | quality {}", available_text(manual.calibration.has_value()),
                                  quality_text(calibration_quality(d, current))));
      // Unlike measure_checks, this includes disabled tools, each of which adds the single line
      // "name: Disabled".
      for (const auto& tool : tools) {
        for (auto& l : auto_tool_detail_lines(tool, d, current)) lines.push_back(std::move(l));
      }
      lines.emplace_back("Workflow executes enabled Auto Measurement tools; batch detail: batch_tool_results.csv.");
      break;
    }
    case WorkflowStepType::Report:
      lines.push_back(fmt::format("PDF: {}", enabled_text(d.report.include_pdf)));
      lines.push_back(fmt::format("CSV: {}", enabled_text(d.report.include_csv)));
      lines.push_back(fmt::format("Annotated image: {}", enabled_text(d.report.include_annotated_image)));
      break;
  }
  return lines;
}

// When blocked, the advice comes from the first issue that has one, in the order the checks
// recorded them. The fixed sentence is used only if no issue offers an action.
std::string next_action_line(PreviewSeverity severity, const RecipeValidationResult& v) {
  switch (severity) {
    case PreviewSeverity::Blocked:
      for (const auto& i : v.issues) {
        if (i.next_action) return *i.next_action;
      }
      return "Next action: Complete the required setup.";
    case PreviewSeverity::Warning:
      return "Next action: Review warnings, then run if acceptable.";
    case PreviewSeverity::Ready:
      break;
  }
  return "Next action: Run Workflow.";
}

}  // namespace

std::vector<std::string> manual_tool_names(const std::vector<ManualMeasurementDefinition>& measurements) {
  // Indexed by the position of the active alternative, so the names must keep the order of
  // ManualMeasurementGeometry. If an alternative is added to the variant without a name here, the
  // array is padded with a null pointer, from which no string can be built.
  static constexpr std::array<const char*, std::variant_size_v<ManualMeasurementGeometry>> kNames = {
      "Line", "Rectangle", "Angle", "Circle", "Polygon"};
  std::vector<std::string> names;
  for (const auto& m : measurements) {
    std::string name = kNames[m.geometry.index()];
    // Each kind is listed once, in order of first appearance: line, circle, line gives "Line" and
    // "Circle". The search is linear, which is fine for so few distinct names.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names.empty()) names.emplace_back("None");
  return names;
}

// Returns one of four outcomes: measure only, not evaluated, numeric limits, or invalid. The order
// matters, because a tolerance is examined only when checking is requested and the tolerance is
// enabled.
std::string tolerance_preview(const std::optional<AutoMeasurementTolerance>& tolerance, bool tolerance_check) {
  if (!tolerance_check) return "Rule: Measure Only";
  if (!enabled_tolerance(tolerance)) return "Rule: Check OK/NG | Not evaluated";
  const auto& t = *tolerance;
  const auto finite = [](const std::optional<double>& v) { return v && std::isfinite(*v); };
  // The precision counts significant digits, not decimals, so a limit of 12.345 is shown as 12.3.
  // Only the displayed text is rounded.
  const auto limits = [&](double low, double high) {
    return fmt::format("Rule: Check OK/NG | limits {:.3} to {:.3} {}", low, high, text::trim(t.unit));
  };
  // The finite tests come first because they also prove that the values exist before they are
  // dereferenced. Equal limits are accepted; a minimum above the maximum falls through to
  // "Invalid".
  if (t.mode == AutoMeasurementToleranceMode::MinMax && finite(t.minimum_value) && finite(t.maximum_value) &&
      *t.minimum_value <= *t.maximum_value) {
    return limits(*t.minimum_value, *t.maximum_value);
  }
  // Both deviations are distances from the target and must not be negative. A target of 10 with
  // minus 0.1 and plus 0.2 gives limits 9.9 to 10.2.
  if (t.mode == AutoMeasurementToleranceMode::TargetPlusMinus && finite(t.target_value) && finite(t.tolerance_plus) &&
      finite(t.tolerance_minus) && *t.tolerance_plus >= 0.0 && *t.tolerance_minus >= 0.0) {
    return limits(*t.target_value - *t.tolerance_minus, *t.target_value + *t.tolerance_plus);
  }
  return "Rule: Check OK/NG | Invalid";
}

// Describes one tool for both the validation summary and the preview. A disabled tool gets a
// single line; an enabled one gets its settings, region, quality, calibration, tolerance and
// whether it can run. It only describes: problems are recorded separately by tool_checks.
std::vector<std::string> auto_tool_detail_lines(const AutoMeasurementTool& tool, const RecipeDraft& draft,
                                                const std::optional<Size>& current_frame_size) {
  const std::string& n = tool.name;
  if (!tool.enabled) return {n + ": Disabled"};
  std::vector<std::string> lines;
  const auto& search = tool.search_roi;

  // Works out the direction to display. Width and Gap are always horizontal and Height always
  // vertical, whatever is stored. For other tools the region's direction wins unless it is Any,
  // and then the tool's own remains. A Width tool stored as Vertical is therefore shown as
  // Horizontal.
  AutoMeasurementDirection direction = tool.direction;
  if (tool.tool_type == ToolType::Width || tool.tool_type == ToolType::Gap) {
    direction = AutoMeasurementDirection::Horizontal;
  } else if (tool.tool_type == ToolType::Height) {
    direction = AutoMeasurementDirection::Vertical;
  } else if (search && search->direction != AutoMeasurementDirection::Any) {
    direction = search->direction;
  }
  // The polarity has no such fallback: if a region exists, even a disabled one, its value replaces
  // the tool's.
  const AutoMeasurementEdgePolarity polarity = search ? search->polarity : tool.polarity;
  const bool tolerance_check = tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck;
  lines.push_back(fmt::format("Auto tool: {} | {} | direction {} | polarity {} | evaluation {}", n,
                              json::variant_name(tool.tool_type), json::variant_name(direction),
                              json::variant_name(polarity), tolerance_check ? "Tolerance Check" : "Measure Only"));

  if (search) {
    const Roi& r = search->rect;
    lines.push_back(fmt::format("Search ROI: {} | {} | X {}, Y {}, W {}, H {} | {}", n,
                                json::variant_name(search->roi_type), r.x, r.y, r.width, r.height,
                                enabled_text(search->enabled)));
  } else {
    lines.push_back(fmt::format("Search ROI: {} | Missing", n));
  }

  if (edge_pair_tool(tool.tool_type)) {
    const auto& e = tool.edge_settings;
    // Shows the settings held to their limits, not the stored values. A band ratio of 0.6 is
    // printed as 0.45, a threshold of 0 as 1, and a minimum of 1 point as 3.
    lines.push_back(fmt::format("Edge pair setup: {} | band ratio {:.2} | threshold {} | smooth {} | min {} | max {}", n,
                                std::clamp(e.edge_band_ratio, 0.05, 0.45), std::max<unsigned>(1, e.threshold),
                                on_off(e.smoothing_enabled),
                                std::clamp<std::uint32_t>(e.minimum_edge_points_per_band, 3, 200),
                                std::clamp<std::uint32_t>(e.maximum_edge_points, 20, 2000)));
    lines.push_back(fmt::format("ROI quality: {} | Unknown - run Edge Preview", n));
  } else {
    const char* what = tool.tool_type == ToolType::CircleDiameter         ? "Circle Diameter"
                       : tool.tool_type == ToolType::RectangleWidthHeight ? "Width / Height"
                                                                          : "selected";
    lines.push_back(fmt::format("ROI quality: {} | Unknown - run {} measurement", n, what));
  }

  const bool calibrated = draft.manual_measurement.calibration.has_value();
  lines.push_back(fmt::format("Auto calibration: {} | {} | quality {}", n,
                              calibrated ? "Available" : "Missing, pixel output only",
                              quality_text(calibration_quality(draft, current_frame_size))));

  if (tool.tool_type == ToolType::RectangleWidthHeight) {
    lines.push_back(fmt::format("Width tolerance: {} | {}", n, tolerance_preview(tool.width_tolerance, tolerance_check)));
    lines.push_back(
        fmt::format("Height tolerance: {} | {}", n, tolerance_preview(tool.height_tolerance, tolerance_check)));
  } else {
    lines.push_back(fmt::format("Auto tolerance: {} | {}", n, tolerance_preview(tool.tolerance, tolerance_check)));
  }

  // The last branch is reached by tool types that are neither edge pair, circle nor rectangle.
  // EdgeAngle is one of them, which agrees with the failure that tool_checks raises for it.
  const char* execution = edge_pair_tool(tool.tool_type)                     ? "Runnable"
                          : tool.tool_type == ToolType::CircleDiameter       ? "Runnable for Circle Diameter"
                          : tool.tool_type == ToolType::RectangleWidthHeight ? "Runnable for simple axis-aligned targets"
                                                                             : "Not supported";
  lines.push_back(fmt::format("Auto execution: {} | {}", n, execution));
  return lines;
}

// The strings are taken by value and moved into the issue, so callers can hand over temporaries
// without an extra copy.
RecipeValidationIssue issue(RecipeValidationSeverity severity, RecipeValidationCategory category, std::string code,
                            std::string message, std::optional<std::string> next_action) {
  return RecipeValidationIssue{severity, category, std::move(code), std::move(message), std::move(next_action)};
}

Expected<RecipeValidationResult> validate_recipe_setup(const RecipeDraft& draft,
                                                       const std::optional<Size>& current_frame_size) {
  // A structural error ends the call with an error and no result at all. Setup problems are
  // different: they come back as a successful value whose severity is Warning or Failed, so
  // callers must look at both.
  if (auto r = recipe::validate_recipe_structure(draft); !r) return fail(r.error());
  // The checker lives only for this expression, so the references it holds to both parameters
  // remain valid for the whole run.
  return SetupCheck(draft, current_frame_size).run();
}

Expected<RecipeExecutionPreview> build_recipe_execution_preview(const RecipeDraft& draft,
                                                                const std::optional<Size>& current_frame_size) {
  auto validated = validate_recipe_setup(draft, current_frame_size);
  if (!validated) return fail(validated.error());
  // Refers into the validated value, which stays alive until the function returns.
  const RecipeValidationResult& v = *validated;

  RecipeExecutionPreview preview;
  bool any_blocked = false;
  bool any_warning = false;
  for (std::size_t i = 0; i < draft.workflow_steps.size(); ++i) {
    const WorkflowStepType type = draft.workflow_steps[i];
    RecipeExecutionPreviewStep step;
    // The stored index starts at zero; the summary below adds one for display. Both conversions
    // saturate, so a very large index stops at the maximum instead of wrapping round.
    step.step_index = saturating_u32(i);
    step.step_type = type;
    step.title = step_title(type);
    step.detail_lines = step_details(type, draft, current_frame_size);
    bool failed = false;
    bool warning = false;
    // Each step takes the issues of its own categories, and their texts are added after the step's
    // settings. Only Failed and Warning influence the severity, and a failure outranks any number
    // of warnings.
    for (const auto& is : v.issues) {
      if (!filed_under(type, is.category)) continue;
      failed = failed || is.severity == Severity::Failed;
      warning = warning || is.severity == Severity::Warning;
      step.detail_lines.push_back(fmt::format("{}: {}", json::variant_name(is.severity), is.message));
    }
    step.severity = failed ? PreviewSeverity::Blocked : (warning ? PreviewSeverity::Warning : PreviewSeverity::Ready);
    step.status_text = status_text(step.severity);
    any_blocked = any_blocked || failed;
    any_warning = any_warning || (!failed && warning);
    preview.steps.push_back(std::move(step));
  }

  // An empty workflow is blocked here, although validation reports it only as a warning, because
  // there is no step to run. The validation severity is included so that issues belonging to no
  // listed step still count: a Draft mode warning keeps the preview at Warning even if each step
  // is Ready.
  if (preview.steps.empty() || any_blocked || v.severity == Severity::Failed) {
    preview.severity = PreviewSeverity::Blocked;
  } else if (any_warning || v.severity == Severity::Warning) {
    preview.severity = PreviewSeverity::Warning;
  } else {
    preview.severity = PreviewSeverity::Ready;
  }

  auto& lines = preview.summary_lines;
  lines.push_back(fmt::format("Execution preview: {}", status_text(preview.severity)));
  lines.push_back(fmt::format("Steps: {}", preview.steps.size()));
  lines.push_back(next_action_line(preview.severity, v));
  if (!draft.manual_measurement.measurements.empty()) lines.emplace_back(kManualNotReplayed);
  for (const auto& step : preview.steps) {
    // Each step gets a numbered title, its details indented by three spaces, and its status last.
    // Step index 0 is printed as "1. ".
    lines.push_back(fmt::format("{}. {}", saturating_add_u32(step.step_index, 1), step.title));
    for (const auto& l : step.detail_lines) lines.push_back("   " + l);
    lines.push_back("   Status: " + step.status_text);
  }
  lines.emplace_back("Execution: Supported workflow steps can run via Run Workflow.");
  return preview;
}

}  // namespace orvanel::recipe_setup
