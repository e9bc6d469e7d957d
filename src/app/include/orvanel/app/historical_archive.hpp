#pragma once

// The result manifest of a result folder: which files the folder holds and
// the SHA-256 digest of each. Recording merges and replaces the manifest
// through the durable layer; reading finishes an interrupted write first and
// can verify every listed file.
//
// Locking: one process-wide mutex, `manifest_mutex()`, serialises every
// manifest access. The public functions take it themselves; the `_locked`
// variants are for a caller that already holds it (the export sequence). It
// is the innermost lock: never held while another lock is taken.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/app/file_system.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/archive.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::historical_archive {

inline constexpr std::string_view kManifestFileName = "result_manifest.json";
inline constexpr std::string_view kManifestKind = "result_manifest";
inline constexpr std::uint32_t kManifestSchemaVersion = 1;

inline constexpr std::string_view kErrorCode = "historical_archive_invalid";
inline constexpr std::string_view kNotRegularDirectory =
    "Archive source must be a regular directory, not a symbolic link.";
inline constexpr std::string_view kNotRegularFile = "Archive artifacts must be regular files, not symbolic links.";
inline constexpr std::string_view kManifestNotRegular = "Archive manifests and backups must be regular files.";
inline constexpr std::string_view kNameNotPlain = "Archive artifact names must be plain relative filenames.";
inline constexpr std::string_view kNothingToRecord = "No persisted result artifacts are available.";
inline constexpr std::string_view kNoReportFileName = "Report artifact has no valid filename.";
inline constexpr std::string_view kManifestUnsupported = "The result manifest is unsupported or empty.";
inline constexpr std::string_view kArtifactChanged = "A saved result artifact is missing or has changed.";
inline constexpr std::string_view kEarlierArtifactChanged = "A previously recorded result artifact has changed.";

struct Artifact {
  std::string name;    // a plain file name inside the result folder
  std::string sha256;  // 64 lower-case hex digits
  bool operator==(const Artifact&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = kManifestSchemaVersion;
  std::vector<Artifact> files;  // sorted by name bytes, never empty
  bool operator==(const Manifest&) const = default;
};

// The mutex of every manifest access in this process.
std::mutex& manifest_mutex();

// "historical_archive_invalid" with the system's error text as the message.
AppError io(const OsError& error);
// The path itself (links not followed) is a directory.
Checked regular_directory(FileSystem& fs, const std::filesystem::path& path);
// The bytes of a regular file (links not followed).
Expected<std::vector<std::uint8_t>> read_regular(FileSystem& fs, const std::filesystem::path& path);
// A plain file name: not empty, no leading ".", no "/", "\" or ":", and no
// control character (U+0000-001F, U+007F-009F).
Checked safe_name(std::string_view name);
// The last components of the receipt's paths, in the receipt's key order.
Expected<std::vector<std::string>> report_names(const ReportArtifactReceipt& receipt);

Checked recover_manifest(FileSystem& fs, const std::filesystem::path& folder);
Expected<Manifest> read_manifest(FileSystem& fs, const std::filesystem::path& folder, bool verify);
// Records (or re-records) the named files in the folder's manifest, keeping
// every other earlier entry whose file is unchanged.
Checked record_bundle(FileSystem& fs, const std::filesystem::path& folder, std::span<const std::string> names);
// `report_folder` is the real folder the bundle writer wrote, not the
// receipt's display text.
Checked record_report_bundle(FileSystem& fs, const std::filesystem::path& report_folder,
                             const ReportArtifactReceipt& receipt);
Checked record_workflow_bundle(FileSystem& fs, const std::filesystem::path& run_folder,
                               const WorkflowRunResult& result, std::string_view result_file_name);
// True when a manifest exists and verifies, false when there is none.
Expected<bool> verify_recorded_bundle(FileSystem& fs, const std::filesystem::path& folder);

inline constexpr std::string_view kArchivesKind = "historical_archives";
inline constexpr std::string_view kArchiveArtifactKind = "archive_artifact";
inline constexpr std::string_view kArchiveManifestKind = "archive_manifest";
inline constexpr std::string_view kSourceChanged = "A source artifact changed while archiving.";
inline constexpr std::string_view kStorageUnavailable = "Result storage is unavailable.";

// The folder of each kind of result in the results root, in listing order.
struct KindFolder {
  HistoricalResultKind kind;
  std::string_view folder;
};
inline constexpr KindFolder kKindFolders[] = {
    {HistoricalResultKind::Workflow, "WorkflowRuns"},
    {HistoricalResultKind::Inspection, "Inspections"},
    {HistoricalResultKind::Measurement, "Measurements"},
    {HistoricalResultKind::AutoMeasurement, "AutoMeasurements"},
    {HistoricalResultKind::Job, "JobReports"},
};
std::string_view kind_folder(HistoricalResultKind kind);

// Copies every file the manifest lists, each checked against its digest, and
// the manifest into a hidden staging folder of `archives`, then publishes it
// as "archive-{ms}-{uuid}" and syncs `archives`. Stale staging folders of
// earlier interrupted copies are removed first.
Expected<HistoricalArchiveReceipt> copy_archive(FileSystem& fs, const std::filesystem::path& source,
                                                const std::filesystem::path& archives, const Manifest& manifest);
// The UUIDs of the copies in flight in this process, whose staging folders
// the stale-folder cleanup leaves alone.
void enter_copy_in_flight(const std::string& uuid);
void leave_copy_in_flight(const std::string& uuid);

// Every result folder with a readable manifest below the parent of the
// workflow root, newest first.
Expected<std::vector<HistoricalArchiveItem>> list_historical_archives(FileSystem& fs,
                                                                      const std::filesystem::path& workflow_root);

// The same, for a caller that holds manifest_mutex().
Checked recover_manifest_locked(FileSystem& fs, const std::filesystem::path& folder);
Expected<Manifest> read_manifest_locked(FileSystem& fs, const std::filesystem::path& folder, bool verify);
Checked record_bundle_locked(FileSystem& fs, const std::filesystem::path& folder,
                             std::span<const std::string> names);
Expected<bool> verify_recorded_bundle_locked(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace orvanel::historical_archive

namespace orvanel::json {

template <>
struct Record<historical_archive::Artifact> {
  static constexpr std::string_view name = "Artifact";
  static constexpr unsigned forms = kReadStream | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("name", &historical_archive::Artifact::name),
      field("sha256", &historical_archive::Artifact::sha256),
  };
};
extern template struct Codec<historical_archive::Artifact>;

template <>
struct Record<historical_archive::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr unsigned forms = kReadStream | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &historical_archive::Manifest::schema_version),
      field("files", &historical_archive::Manifest::files),
  };
};
extern template struct Codec<historical_archive::Manifest>;

}  // namespace orvanel::json
