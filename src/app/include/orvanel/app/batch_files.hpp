#pragma once

// The files of every Batch under the Batch root. The ledger
// `<batch>/batch_ledger.json` is the one authority: the session with the
// whole result of every run. Every other file of the folder is a projection
// rewritten whole from it, and `active_batch.json` in the root marks the
// active Batch. Every file is written through the durable layer under the
// kind named beside it below.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/app/file_system.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel {

inline constexpr std::uint32_t kBatchLedgerSchemaVersion = 1;

// The authoritative file of one Batch.
struct BatchLedger {
  std::uint32_t schema_version = kBatchLedgerSchemaVersion;
  BatchSessionInfo session;
  std::vector<WorkflowRunResult> runs;  // in the order they were added
  bool operator==(const BatchLedger&) const = default;
};

// `batch_summary.json`: the session's counts without its run items.
struct BatchSummaryExport {
  std::uint32_t schema_version = 0;
  std::string batch_id;
  std::string recipe_name;
  RecipeMode recipe_mode{};
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> finished_at_ms;
  BatchSessionStatus status{};
  std::string output_folder;
  std::uint32_t total_count = 0;
  std::uint32_t pass_count = 0;
  std::uint32_t fail_count = 0;
  std::uint32_t warning_count = 0;
  std::uint32_t error_count = 0;
  double pass_rate = 0.0;
  BatchAutoMeasurementSummary auto_measurement;
  bool operator==(const BatchSummaryExport&) const = default;

  static BatchSummaryExport from(const BatchSessionInfo& session);
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Record<BatchLedger> {
  static constexpr std::string_view name = "BatchLedger";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &BatchLedger::schema_version),
      field("session", &BatchLedger::session),
      field("runs", &BatchLedger::runs),
  };
};
extern template struct Codec<BatchLedger>;

template <>
struct Record<BatchSummaryExport> {
  static constexpr std::string_view name = "BatchSummaryExport";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &BatchSummaryExport::schema_version),
      field("batchId", &BatchSummaryExport::batch_id),
      field("recipeName", &BatchSummaryExport::recipe_name),
      field("recipeMode", &BatchSummaryExport::recipe_mode),
      field("startedAtMs", &BatchSummaryExport::started_at_ms),
      field("finishedAtMs", &BatchSummaryExport::finished_at_ms),
      field("status", &BatchSummaryExport::status),
      field("outputFolder", &BatchSummaryExport::output_folder),
      field("totalCount", &BatchSummaryExport::total_count),
      field("passCount", &BatchSummaryExport::pass_count),
      field("failCount", &BatchSummaryExport::fail_count),
      field("warningCount", &BatchSummaryExport::warning_count),
      field("errorCount", &BatchSummaryExport::error_count),
      field("passRate", &BatchSummaryExport::pass_rate),
      field("autoMeasurement", &BatchSummaryExport::auto_measurement),
  };
};
extern template struct Codec<BatchSummaryExport>;

}  // namespace orvanel::json

namespace orvanel::batch_files {

// The highest session schema a stored Batch may have.
inline constexpr std::uint32_t kHighestSessionSchemaVersion = 2;
// The one run-result schema a ledger may be written with.
inline constexpr std::uint32_t kLedgerRunSchemaVersion = 3;
inline constexpr std::size_t kRecentBatchCount = 20;

inline constexpr std::string_view kLedgerFileName = "batch_ledger.json";
inline constexpr std::string_view kSessionFileName = "batch_session.json";
inline constexpr std::string_view kSummaryFileName = "batch_summary.json";
inline constexpr std::string_view kSummaryCsvFileName = "batch_summary.csv";
inline constexpr std::string_view kRunsCsvFileName = "batch_runs.csv";
inline constexpr std::string_view kToolResultsCsvFileName = "batch_tool_results.csv";
inline constexpr std::string_view kActiveMarkerFileName = "active_batch.json";
inline constexpr std::string_view kClaimFileName = "batch_initializing.lock";

inline constexpr std::string_view kLedgerKind = "batch_ledger";
inline constexpr std::string_view kActiveMarkerKind = "active_batch";
inline constexpr std::string_view kSessionKind = "batch_session";
inline constexpr std::string_view kSummaryKind = "batch_summary";
inline constexpr std::string_view kSummaryCsvKind = "batch_summary_csv";
inline constexpr std::string_view kRunsCsvKind = "batch_runs_csv";
inline constexpr std::string_view kToolResultsCsvKind = "batch_tool_results_csv";
inline constexpr std::string_view kInitializationKind = "batch_initialization";

enum class RunSchemaCheck { strict, lenient };

// White space trimmed, then every character other than an ASCII letter,
// digit or "-" replaced by one "_" (a non-ASCII character counts once); an
// empty result is "Batch".
std::string safe_folder_token(std::string_view id);

// The session's schema is supported, its id is its own folder token and
// its output folder is root/id.
Checked validate_batch_location(const std::filesystem::path& root, const BatchSessionInfo& session);
// Strict before every ledger write: every run of schema 3 and bound to this
// Batch. Lenient on reading: schemas above 3 refused, schema 3 bound to this
// Batch, older runs unchecked.
Checked validate_batch_ledger_run_schemas(const BatchLedger& ledger, RunSchemaCheck check);

// A session file, read as it stands (no interrupted-write recovery).
Expected<BatchSessionInfo> read_json(FileSystem& fs, const std::filesystem::path& path);
// Pretty JSON plus "\n", written durably under the kind.
Checked write_json_atomic(FileSystem& fs, const std::filesystem::path& path, const BatchSessionInfo& value,
                          std::string_view kind);
Checked write_json_atomic(FileSystem& fs, const std::filesystem::path& path, const BatchSummaryExport& value,
                          std::string_view kind);

// Recovers an interrupted ledger write, reads the ledger and checks its
// location, its runs and that its run items pair with its runs.
Expected<BatchLedger> read_batch_ledger_path(FileSystem& fs, const std::filesystem::path& root,
                                             const std::filesystem::path& path);
// The ledger in the session's output folder, which must name the same
// Batch in the same folder text.
Expected<BatchLedger> read_batch_ledger(FileSystem& fs, const BatchSessionInfo& session);
// Strict run check, the folder created, the ledger written durably.
Checked write_batch_ledger(FileSystem& fs, const BatchLedger& ledger);
// Rewrites the session, summary and the three tables from the ledger,
// stopping at the first failure; the ledger itself is not written.
Checked project_batch_ledger(FileSystem& fs, const BatchLedger& ledger);
// The session, summary and summary table of a Batch without ledger.
Checked project_legacy_batch(FileSystem& fs, const BatchSessionInfo& session);
// write_batch_ledger, then project_batch_ledger.
Checked persist_batch_ledger(FileSystem& fs, const BatchLedger& ledger);
// Projects the ledger, then removes the root's active marker.
Checked finalize_completed_batch(FileSystem& fs, const std::filesystem::path& root, const BatchLedger& ledger);
// The 20 newest sessions under the root (the ledger's copy where there is
// one), newest first; one unreadable Batch fails the whole listing.
Expected<std::vector<BatchSessionInfo>> read_recent_batches(FileSystem& fs, const std::filesystem::path& root);

// The three tables of a Batch folder, each with its header row.
std::string summary_csv(const BatchSessionInfo& session);
std::string runs_csv(const BatchLedger& ledger);
Expected<std::string> tool_results_csv(const BatchLedger& ledger);
Expected<std::string> tool_result_csv_row(const BatchLedger& ledger, const WorkflowRunResult& run,
                                          const AutoMeasurementToolResult& tool, std::uint32_t tool_index,
                                          std::string_view inspection_decision, std::uint32_t inspection_ng_count);
// The byte-order mark and the text, written durably under the kind.
Checked write_csv_atomic(FileSystem& fs, const std::filesystem::path& path, std::string_view text,
                         std::string_view kind);

// The claim file of one Batch creation: deleted (errors ignored) when the
// claim goes out of scope.
class BatchInitializationClaim {
 public:
  BatchInitializationClaim(FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}
  ~BatchInitializationClaim() { (void)fs_.unlink(path_); }
  BatchInitializationClaim(const BatchInitializationClaim&) = delete;
  BatchInitializationClaim& operator=(const BatchInitializationClaim&) = delete;

 private:
  FileSystem& fs_;
  std::filesystem::path path_;
};

// The Batches under one root, at most one of them active. It has no lock of
// its own: the application keeps it behind its Batch mutex and makes every
// call with that mutex held. A stored recovery error blocks every checking
// operation until the process restarts.
class FileBatchRepository {
 public:
  // Recovers what an earlier process left under the root and decides which
  // Batch owns it. Never fails: a problem becomes the stored recovery error.
  static FileBatchRepository open(FileSystem& fs, std::filesystem::path root);

  Checked ensure_recovered() const;
  Expected<std::optional<std::string>> active_batch_id() const;
  Expected<std::optional<std::string>> active_batch_id_for_recipe(const RecipeDocument& recipe,
                                                                  std::string_view fingerprint) const;
  // The proposed id becomes the Batch id through safe_folder_token.
  Expected<BatchSessionInfo> start(std::string_view proposed_id, const RecipeDocument& recipe,
                                   std::uint64_t started_at_ms);
  // The updated session, or none for a result that belongs to no Batch.
  Expected<std::optional<BatchSessionInfo>> add_run(const WorkflowRunResult& result);
  // The completed session, the last Batch when none is active, or none.
  Expected<std::optional<BatchSessionInfo>> end(std::uint64_t finished_at_ms);
  // These two read the disk and work on a blocked repository too.
  Expected<BatchSessionInfo> load_batch(std::string_view batch_id) const;
  Expected<BatchRunItem> run_item(std::string_view batch_id, std::string_view run_id) const;
  Expected<BatchWorkspace> workspace() const;

  const std::optional<BatchLedger>& active_ledger() const { return active_ledger_; }
  const std::optional<BatchSessionInfo>& legacy_end_only() const { return legacy_end_only_; }
  const std::optional<BatchLedger>& pending_completion() const { return pending_completion_; }
  const std::optional<BatchSessionInfo>& last_batch() const { return last_batch_; }
  const std::optional<AppError>& recovery_error() const { return recovery_error_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  FileBatchRepository(FileSystem& fs, std::filesystem::path root) : root_(std::move(root)), fs_(fs) {}
  Checked recover();
  Checked recover_ownership();
  void store_if_uncertain(const AppError& error);

  std::optional<BatchLedger> active_ledger_;
  std::optional<BatchSessionInfo> legacy_end_only_;
  std::optional<BatchLedger> pending_completion_;
  std::optional<BatchSessionInfo> last_batch_;
  std::filesystem::path root_;
  std::optional<AppError> recovery_error_;
  FileSystem& fs_;
};

}  // namespace orvanel::batch_files
