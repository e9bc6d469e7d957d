#include "orvanel/app/commands/auto_measurement.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/composition/create_app_state.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/auto_measurement/preview.hpp"
#include "orvanel/domain/auto_measurement_repeatability.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::commands::auto_measurement {
namespace {

namespace measure = ::orvanel::auto_measurement;
namespace repeatability = ::orvanel::auto_measurement_repeatability;
using tasks::TaskArea;

constexpr auto kFreshFrameDeadline = std::chrono::seconds(2);
constexpr auto kFreshFramePoll = std::chrono::milliseconds(20);
constexpr std::string_view kRepeatabilityPurpose = "testing Auto Measurement repeatability";

AppError pictures_unavailable(std::string_view why) {
  return AppError::recoverable("pictures_directory_unavailable",
                               fmt::format("Unable to locate the Pictures directory: {}", why));
}

// One sample's frame.
struct SampleFrame {
  std::vector<std::uint8_t> rgb;
  Size size;
  std::uint64_t sequence = 0;
};

// <Pictures>/ORVANEL Studio/AutoMeasurements, Pictures resolved now.
Expected<std::filesystem::path> exports_root(ShellServices& app) {
  auto pictures = app.pictures_dir();
  if (!pictures) return fail(pictures_unavailable(pictures.error()));
  return *pictures / composition::kResultsFolderName /
         historical_archive::kind_folder(HistoricalResultKind::AutoMeasurement);
}

AutoMeasurementRunRequest sample_request(const AutoMeasurementRepeatabilityRequest& request, std::uint32_t index) {
  AutoMeasurementRunRequest sample;
  sample.run_id = fmt::format("{}-sample-{}", request.run_id, std::uint64_t{index} + 1);
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  sample.created_at_ms = request.created_at_ms > limit - index ? limit : request.created_at_ms + index;
  sample.tools.push_back(request.tool);
  sample.calibration = request.calibration;
  return sample;
}

// Runs `measure` on the current frame on a blocking worker of `area` and
// answers its result, once the frame's source is still the one the frame
// came from.
template <class Measure, class Input>
tasks::Task<Reply> measure_current_frame(state::AppState& state, TaskArea area, std::string_view purpose,
                                         Measure measure, Input input) {
  auto evidence = runtime::current_frame_evidence(state.runtime_fields(), purpose);
  if (!evidence) co_return evidence.error();
  const std::uint64_t generation = evidence->source_generation;
  const Size size = evidence->size;
  auto result = co_await tasks::run_blocking(area, measure, std::move(evidence->rgb), size, std::move(input));
  if (!result) co_return result.error();
  if (auto current = runtime::ensure_source_generation(state.runtime_fields(), generation); !current) {
    co_return current.error();
  }
  co_return JsonReply{json::write_compact(*result)};
}

}  // namespace

tasks::Task<Reply> run_auto_measurement(Call call, AutoMeasurementRunRequest request) {
  co_return co_await measure_current_frame(
      *call.state, TaskArea::AutoMeasurement, "running Auto Measurement",
      [](std::vector<std::uint8_t> rgb, Size frame, AutoMeasurementRunRequest run) {
        return measure::evaluate_auto_measurements(rgb, frame.width, frame.height, std::move(run));
      },
      std::move(request));
}

tasks::Task<Reply> preview_auto_measurement_edge(Call call, AutoMeasurementEdgePreviewRequest request) {
  co_return co_await measure_current_frame(
      *call.state, TaskArea::AutoMeasurementEdgePreview, "previewing Auto Measurement edges",
      [](std::vector<std::uint8_t> rgb, Size frame, AutoMeasurementTool tool) {
        return measure::preview::preview_auto_measurement_edges(rgb, frame.width, frame.height, std::move(tool));
      },
      std::move(request.tool));
}

tasks::Task<Reply> export_auto_measurement(Call call, AutoMeasurementExportRequest request,
                                           AutoMeasurementExportFormat format) {
  // The Pictures folder is resolved again at every export.
  auto resolved = exports_root(*call.app);
  if (!resolved) co_return resolved.error();
  std::filesystem::path root = std::move(*resolved);
  // The export module writes the file and records the folder's manifest as
  // one locked sequence.
  auto receipt = co_await tasks::run_blocking(
      TaskArea::AutoMeasurementExport,
      [](std::shared_ptr<FileSystem> fs, std::filesystem::path folder, AutoMeasurementExportRequest export_request,
         AutoMeasurementExportFormat export_format) {
        return file_exports::export_auto_measurement(*fs, folder, export_request, export_format);
      },
      call.state->file_system, std::move(root), std::move(request), format);
  co_return answer(receipt);
}

Reply open_auto_measurement_output(const Call& call, std::string run_id) {
  auto id = file_exports::safe_run_id(run_id);
  if (!id) return id.error();
  auto root = exports_root(*call.app);
  if (!root) return root.error();
  const std::filesystem::path folder = *root / *id;
  PosixFileSystem files;
  const auto status = files.stat(folder);
  if (!status || status->type != FileType::directory) {
    return AppError::recoverable("auto_measurement_output_missing",
                                 "Export an Auto Measurement result before opening its output folder.");
  }
  if (auto opened = native_shell::open_native_folder(files, *call.app, folder); !opened) return opened.error();
  return JsonReply{"null"};
}

tasks::Task<Reply> run_auto_measurement_repeatability(Call call, AutoMeasurementRepeatabilityRequest request) {
  state::AppState& state = *call.state;
  if (request.runs_requested < 2 || request.runs_requested > 10) {
    co_return AppError::recoverable("repeatability_runs_invalid", "Repeatability requires between 2 and 10 samples.");
  }
  if (!request.tool.enabled) {
    co_return AppError::recoverable("repeatability_tool_disabled",
                                    "Enable the selected automatic measurement tool before testing repeatability.");
  }
  const bool live = state.preview_running.load(std::memory_order_acquire);
  const std::string_view source_label = live ? "Live frames" : "Current frame fallback";
  const std::uint64_t generation = runtime::active_source_snapshot(state.runtime_fields()).generation;

  std::optional<SampleFrame> fallback;
  if (!live) {
    auto frame = runtime::current_rgb_frame_with_sequence(state.runtime_fields(), kRepeatabilityPurpose);
    if (!frame) co_return frame.error();
    fallback = SampleFrame{std::move(frame->rgb), frame->size, frame->sequence};
  }

  std::vector<AutoMeasurementToolResult> collected;
  std::optional<std::uint64_t> last_sequence;
  Size last_size;
  for (std::uint32_t i = 0; i < request.runs_requested; ++i) {
    SampleFrame frame;
    if (fallback) {
      frame = *fallback;
    } else {
      const auto deadline = std::chrono::steady_clock::now() + kFreshFrameDeadline;
      for (;;) {
        auto evidence = runtime::current_frame_evidence(state.runtime_fields(), kRepeatabilityPurpose);
        if (!evidence) co_return evidence.error();
        if (!last_sequence || evidence->sequence > *last_sequence) {
          frame.rgb = std::move(evidence->rgb);
          frame.size = evidence->size;
          frame.sequence = evidence->sequence;
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          co_return AppError::recoverable(
              "repeatability_fresh_frame_timeout",
              "The camera did not produce enough fresh frames for repeatability measurement.");
        }
        co_await tasks::sleep_for(kFreshFramePoll);
      }
    }
    last_sequence = frame.sequence;
    last_size = frame.size;

    // An evaluation error drops the sample; only a dead step ends the test.
    AutoMeasurementRunRequest run_request = sample_request(request, i);
    auto sample = co_await tasks::run_blocking(
        TaskArea::AutoMeasurementRepeatability,
        [](std::vector<std::uint8_t> rgb, Size size,
           AutoMeasurementRunRequest run) -> std::optional<AutoMeasurementToolResult> {
          auto batch = measure::evaluate_auto_measurements(rgb, size.width, size.height, std::move(run));
          if (!batch || batch->results.empty()) return std::nullopt;
          return std::move(batch->results.front());
        },
        std::move(frame.rgb), frame.size, std::move(run_request));
    if (!sample) co_return sample.error();
    if (*sample) collected.push_back(std::move(**sample));
  }

  if (collected.empty()) {
    co_return AppError::recoverable("repeatability_samples_unavailable",
                                    "No Auto Measurement samples could be collected under the current setup.");
  }
  AutoMeasurementRepeatabilityRunResult run;
  run.run_id = request.run_id;
  run.created_at_ms = request.created_at_ms;
  run.frame_size = last_size;
  run.summary = repeatability::evaluate_auto_measurement_repeatability(request.tool, source_label,
                                                                       request.runs_requested,
                                                                       request.created_at_ms, collected);
  run.latest_result = collected.back();
  repeatability::apply_repeatability_to_result(run.latest_result, run.summary);
  if (auto current = runtime::ensure_source_generation(state.runtime_fields(), generation); !current) {
    co_return current.error();
  }
  co_return JsonReply{json::write_compact(run)};
}

}  // namespace orvanel::commands::auto_measurement
