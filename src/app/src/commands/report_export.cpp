/*
 * Exports inspection, measurement and job reports and opens the folder of an exported one. An
 * inspection or measurement request is first checked against the evidence kept in a registry, and
 * its results are then replaced by the registered copies; a job request is used as sent. Each
 * export picks a new target, moves its inputs to a blocking worker that writes the files, and lets
 * `recorded` add the manifest. The receipt is answered only when both writing and recording
 * succeed. `open_report_output` rebuilds the folder path from a kind and an id.
 */
#include "orvanel/app/commands/report_export.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "orvanel/app/commands/camera_measurement.hpp"
#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/commands/results_folder.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::commands::inspection {
namespace {

using tasks::TaskArea;

// The report kinds, their names in report ids and in `open_report_output`.
struct ReportKind {
  HistoricalResultKind kind;
  std::string_view name;
};
// Read in both directions: from kind to name when an id is made, and from name to kind when a
// report is opened. A kind without a row would get ids starting with "report" and could not be
// opened by name.
constexpr ReportKind kReportKinds[] = {
    {HistoricalResultKind::Inspection, "inspection"},
    {HistoricalResultKind::Measurement, "measurement"},
    {HistoricalResultKind::Job, "job"},
};

std::string_view report_kind_name(HistoricalResultKind kind) {
  for (const ReportKind& k : kReportKinds)
    if (k.kind == kind) return k.name;
  return "report";
}

// The writer's bundle with its manifest recorded over the real folder; a
// failed recording leaves the written files and answers its error.
Expected<ReportArtifactReceipt> recorded(FileSystem& fs, Expected<report_files::ReportBundle> bundle) {
  // A failed export passes its error on, and no manifest is recorded for it.
  if (!bundle) return fail(std::move(bundle.error()));
  if (auto manifest = historical_archive::record_report_bundle(fs, bundle->folder, bundle->receipt); !manifest) {
    return fail(std::move(manifest.error()));
  }
  return std::move(bundle->receipt);
}

AppError refused(std::string code, std::string message) {
  return AppError::recoverable(std::move(code), std::move(message));
}

// The registered evidence of the sent result, checked against it and copied
// whole, with the registry locked only for that.
Expected<state::InspectionEvidence> inspection_report_evidence(
    runtime::Mutex<state::InspectionEvidenceRegistry>& registry, const InspectionReportExportRequest& request) {
  // `entry` below points into the registry, so this guard has to live until the copy is made.
  const auto entries = runtime::mutex_lock(registry);
  const state::InspectionEvidence* entry = entries->resolve(request.result.evidence_context_id);
  if (entry == nullptr) {
    return fail(refused("inspection_report_evidence_missing",
                                 "Run reference inspection again before exporting its report."));
  }
  // The image hash is compared besides the ids, so a reference that kept its id but got another
  // image is refused. The frame size is left to the caller, which compares it after this returns.
  if (entry->result.evidence_context_id != request.result.evidence_context_id ||
      entry->result.reference_id != request.result.reference_id ||
      entry->reference.id != request.reference.id ||
      entry->reference.raw_image_sha256 != request.reference.raw_image_sha256) {
    return fail(refused("inspection_report_evidence_mismatch",
                                 "The inspection result no longer matches the captured inspection evidence."));
  }
  // The copy is independent of the registry, so the export can go on after the lock is released
  // and the entry may be replaced meanwhile.
  return entry->clone();
}

// What the worker needs, held by value apart from the shared file system, so it reads neither the
// coroutine's locals nor the registry while it writes.
struct InspectionInputs {
  std::shared_ptr<FileSystem> file_system;
  ReportTarget target;
  InspectionReportExportRequest request;
  std::vector<std::uint8_t> frame_rgb;
  std::vector<std::uint8_t> reference_rgb;
};

Expected<ReportArtifactReceipt> write_inspection_report(InspectionInputs in) {
  return recorded(*in.file_system,
                  report_files::export_inspection_report(*in.file_system, in.target.kind_folder, in.target.report_id,
                                                         in.target.created_at_ms, in.request, in.frame_rgb,
                                                         in.reference_rgb));
}

// The frozen frame and the frozen copies of the requested measurements, in
// the order of the request.
struct FrozenMeasurements {
  std::vector<std::uint8_t> frame_rgb;
  Size frame_size;
  std::vector<ManualMeasurementResult> results;
};

// The newest entry of the first result's evidence id frozen with this
// calibration and holding every requested result, else the newest entry of
// that id; checked and copied with the registry locked only for that.
Expected<FrozenMeasurements> manual_measurement_report_evidence(
    runtime::Mutex<state::ManualMeasurementEvidenceRegistry>& registry,
    const ManualMeasurementReportExportRequest& request, const std::string& fingerprint) {
  const auto entries = runtime::mutex_lock(registry);
  // `front()` needs a non-empty list; `export_manual_measurement_report` refuses an empty one
  // before it calls this.
  const std::string& evidence_id = request.results.front().evidence_id;
  const state::ManualMeasurementEvidence* entry = entries->resolve_report(evidence_id, fingerprint, request.results);
  // The fallback lets the checks below name the reason. If an id was frozen only with calibration
  // A and the request brings B, the first lookup finds nothing, this one finds the entry of A, and
  // the answer is a calibration mismatch instead of missing evidence.
  if (entry == nullptr) entry = entries->resolve(evidence_id);
  if (entry == nullptr) {
    return fail(refused("measurement_report_evidence_missing",
                                 "Recreate a manual measurement before exporting its report."));
  }
  auto again = camera::manual_measurement_calibration_fingerprint(request.calibration);
  if (!again) return fail(std::move(again.error()));
  if (*again != entry->calibration_fingerprint) {
    return fail(refused("measurement_report_calibration_mismatch",
                                 "The report calibration no longer matches the calibration used for the frozen "
                                 "manual measurement evidence."));
  }
  FrozenMeasurements frozen;
  frozen.results.reserve(request.results.size());
  for (const ManualMeasurementResult& result : request.results) {
    const auto kept = entry->results.find(result.measurement_id);
    // The entry was chosen by the first result's evidence id, so a request that mixes two evidence
    // ids stops here. A single result that fails one of the three conditions refuses the whole
    // report.
    if (result.evidence_id != entry->evidence_id || result.frame_hash != entry->frame_key ||
        kept == entry->results.end()) {
      return fail(refused("measurement_report_evidence_mismatch",
                                   "The manual measurement results no longer match their frozen evidence frame."));
    }
    // The registered measurement is taken, not the sent one, so altered values in the request
    // never reach the report. A measurement id listed twice is kept twice.
    frozen.results.push_back(kept->second);
  }
  // The frame is copied while the registry is still locked, since `entry` is not valid beyond the
  // guard.
  frozen.frame_rgb = entry->frame.rgb;
  frozen.frame_size = entry->frame.size;
  return frozen;
}

// Like `InspectionInputs`, but without reference pixels. The frame is the frozen one, and
// `request.results` holds the registered measurements by the time the worker starts.
struct MeasurementInputs {
  std::shared_ptr<FileSystem> file_system;
  ReportTarget target;
  ManualMeasurementReportExportRequest request;
  std::vector<std::uint8_t> frame_rgb;
};

Expected<ReportArtifactReceipt> write_measurement_report(MeasurementInputs in) {
  return recorded(*in.file_system, report_files::export_manual_measurement_report(
                                       *in.file_system, in.target.kind_folder, in.target.report_id,
                                       in.target.created_at_ms, in.request, in.frame_rgb));
}

// Carries no pixels and no registered evidence: a job report is written from the request alone.
struct JobInputs {
  std::shared_ptr<FileSystem> file_system;
  ReportTarget target;
  JobReportExportRequest request;
};

Expected<ReportArtifactReceipt> write_job_report(JobInputs in) {
  return recorded(*in.file_system, report_files::export_job_report(*in.file_system, in.target.kind_folder,
                                                                   in.target.report_id, in.target.created_at_ms,
                                                                   in.request));
}

}  // namespace

// Only names the place of a report: the results root must be known, but no folder is created here.
Expected<ReportTarget> new_report_target(ShellServices& app, HistoricalResultKind kind) {
  auto root = results_root(app);
  if (!root) return fail(std::move(root.error()));
  ReportTarget target;
  target.kind_folder = *root / historical_archive::kind_folder(kind);
  // Read once and used in both the target and the id, so the time in the id is the report's
  // creation time.
  target.created_at_ms = unix_time_ms();
  // Gives for example "job-1700000000000-3f9a01bc". The eight characters of a random UUID tell
  // apart two reports made in the same millisecond. The id consists of characters that
  // `open_report_output` accepts; a new kind name has to keep to them too.
  target.report_id = fmt::format("{}-{}-{}", report_kind_name(kind), target.created_at_ms,
                                 Uuid::random_v4().hex().substr(0, 8));
  return target;
}

tasks::Task<Reply> export_inspection_report(Call call, InspectionReportExportRequest request) {
  // Compares the request with itself first, so a contradictory one is refused before the registry
  // is locked.
  if (request.result.reference_id != request.reference.id) {
    co_return refused("inspection_report_reference_mismatch",
                               "The inspection result does not belong to the selected reference.");
  }
  auto evidence = inspection_report_evidence(*call.state->inspection_evidence, request);
  if (!evidence) co_return std::move(evidence.error());
  if (request.result.frame_size != evidence->frame_size) {
    co_return refused("inspection_report_frame_mismatch",
                               "The inspection result frame size does not match the current frame.");
  }
  // The target is made only after the evidence has been accepted, so a refused request uses up no
  // id.
  auto target = new_report_target(*call.app, HistoricalResultKind::Inspection);
  if (!target) co_return std::move(target.error());
  InspectionInputs inputs;
  inputs.file_system = call.state->file_system;
  inputs.target = std::move(*target);
  inputs.request = std::move(request);
  // Has to follow the move of the request: the registered result and reference overwrite the sent
  // ones. In the other order the sent values would win.
  inputs.request.result = std::move(evidence->result);
  inputs.request.reference = std::move(evidence->reference);
  inputs.frame_rgb = std::move(evidence->frame_rgb);
  inputs.reference_rgb = std::move(evidence->reference_rgb);
  auto receipt = co_await tasks::run_blocking(TaskArea::InspectionReport, &write_inspection_report, std::move(inputs));
  co_return answer(receipt);
}

tasks::Task<Reply> export_manual_measurement_report(Call call, ManualMeasurementReportExportRequest request) {
  if (request.results.empty()) {
    co_return refused("measurement_report_empty",
                               "Add at least one completed measurement before exporting a report.");
  }
  // Every result must name the frame source of the request; one from another source refuses the
  // whole report.
  for (const ManualMeasurementResult& result : request.results) {
    if (result.frame_source != request.frame_source) {
      co_return refused("measurement_report_source_mismatch",
                                 "The report frame source does not match the frozen manual measurement evidence.");
    }
  }
  // Computed before the registry is locked; the lookup uses it to prefer the entry frozen with
  // this calibration.
  auto fingerprint = camera::manual_measurement_calibration_fingerprint(request.calibration);
  if (!fingerprint) co_return std::move(fingerprint.error());
  auto frozen = manual_measurement_report_evidence(*call.state->manual_measurement_evidence, request, *fingerprint);
  if (!frozen) co_return std::move(frozen.error());
  if (frozen->frame_size != request.frame_size) {
    co_return refused("measurement_report_frame_mismatch",
                               "The measurement result frame size does not match the current frame.");
  }
  auto target = new_report_target(*call.app, HistoricalResultKind::Measurement);
  if (!target) co_return std::move(target.error());
  MeasurementInputs inputs;
  inputs.file_system = call.state->file_system;
  inputs.target = std::move(*target);
  inputs.request = std::move(request);
  // Placed after the move of the request for the same reason as in the inspection export: the
  // frozen measurements must replace the sent ones.
  inputs.request.results = std::move(frozen->results);
  inputs.frame_rgb = std::move(frozen->frame_rgb);
  auto receipt =
      co_await tasks::run_blocking(TaskArea::MeasurementReport, &write_measurement_report, std::move(inputs));
  co_return answer(receipt);
}

tasks::Task<Reply> export_job_report(Call call, JobReportExportRequest request) {
  auto target = new_report_target(*call.app, HistoricalResultKind::Job);
  if (!target) co_return std::move(target.error());
  JobInputs inputs;
  inputs.file_system = call.state->file_system;
  inputs.target = std::move(*target);
  inputs.request = std::move(request);
  auto receipt = co_await tasks::run_blocking(TaskArea::JobReport, &write_job_report, std::move(inputs));
  co_return answer(receipt);
}

Reply open_report_output(const Call& call, std::string report_kind, std::string report_id) {
  // The id becomes one component of a path. Dots and separators are not in the accepted set, so
  // "", "..", and "a/b" are refused, and the folder lies directly below the folder of its kind.
  const bool plain = !report_id.empty() && std::all_of(report_id.begin(), report_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) {
    return refused("report_id_invalid", "The report identifier contains unsupported path characters.");
  }
  // The name has to match exactly, case included: "job" is found, "Job" is refused.
  const auto kind = std::find_if(std::begin(kReportKinds), std::end(kReportKinds),
                                 [&](const ReportKind& k) { return k.name == report_kind; });
  if (kind == std::end(kReportKinds)) {
    return refused("report_kind_invalid", "Report kind must be inspection, measurement, or job.");
  }
  auto root = results_root(*call.app);
  if (!root) return root.error();
  // The path is only composed here. An id that is well formed but has no folder gets the not-found
  // error of `open_native_folder`.
  const std::filesystem::path folder = *root / historical_archive::kind_folder(kind->kind) / report_id;
  PosixFileSystem files;
  return answer(native_shell::open_native_folder(files, *call.app, folder));
}

}  // namespace orvanel::commands::inspection
