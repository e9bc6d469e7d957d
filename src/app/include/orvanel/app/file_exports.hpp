#pragma once

// Writers of the result files that are not report bundles: the durable JSON
// result files, the auto-measurement exports and the camera snapshots, with
// the small text functions they share.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::file_exports {

// The wall clock in Unix milliseconds (0 before 1970, saturating).
using orvanel::unix_time_ms;

// The serialised bytes of a durable JSON file: pretty JSON and one "\n".
template <class T>
std::vector<std::uint8_t> json_file_bytes(const T& record) {
  std::string text;
  text.reserve(128);
  text += json::write_pretty(record);
  text += '\n';
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Writes the record as a durable JSON file of the kind. The durable layer's
// errors come back unchanged, so a caller still sees an uncertain or pending
// commit by its code.
template <class T>
  requires requires(const T& record) { json::write_pretty(record); }
Checked write_json_atomic(FileSystem& fs, const std::filesystem::path& path, const T& record,
                          std::string_view kind) {
  const std::vector<std::uint8_t> bytes = json_file_bytes(record);
  return durable::write_bytes_atomic(fs, path, bytes, kind);
}

// The run id trimmed of white space, when what is left is a non-empty run of
// ASCII letters, digits, "-" and "_"; otherwise
// "auto_measurement_run_id_invalid".
Expected<std::string> safe_run_id(std::string_view text);

// The text of the value's JSON form when that form is a string, else empty.
template <class E>
  requires std::is_enum_v<E>
std::string enum_text(E value) {
  return std::string(json::json_string(value));
}

// "orvanel-{ms}-{sequence, at least six digits}.jpg"
std::string snapshot_file_name(std::uint64_t unix_ms, std::uint64_t sequence);

// Stores one JPEG as a new file: the parent folders are made, the file is
// created exclusively (an existing file is left untouched) and written.
// Nothing is synced, and a partly written file stays after a failure.
Checked write_snapshot(FileSystem& fs, const std::filesystem::path& path, std::span<const std::uint8_t> jpeg);

// A CSV cell: quoted, inner quotes doubled, only for a comma, a double
// quote, CR or LF.
std::string csv_escape(std::string_view text);

inline constexpr std::string_view kAutoMeasurementJsonName = "auto_measurement_result.json";
inline constexpr std::string_view kAutoMeasurementCsvName = "auto_measurement_result.csv";
// Each export file has a durable kind of its own, so an interrupted commit of
// one format is only ever completed onto its own file.
inline constexpr std::string_view kAutoMeasurementJsonKind = "auto_measurement_export_json";
inline constexpr std::string_view kAutoMeasurementCsvKind = "auto_measurement_export_csv";

// An export's answer and the real file behind it: the receipt's path is
// display text only.
struct AutoMeasurementExport {
  AutoMeasurementExportReceipt receipt;
  std::filesystem::path file;
};

// Appends one line of the 35-column export table; `value` is null for a tool
// result without values.
void append_auto_measurement_csv_row(std::string& text, const AutoMeasurementExportRequest& request,
                                     const AutoMeasurementToolResult& tool, const AutoMeasurementValue* value);
// The whole export table: byte-order mark, header and one line per value (or
// per tool without values).
std::vector<std::uint8_t> auto_measurement_csv(const AutoMeasurementExportRequest& request);

// Writes "auto_measurement_result.json" or ".csv" into the run's folder below
// the exports folder.
Expected<AutoMeasurementExport> write_auto_measurement_export(FileSystem& fs,
                                                              const std::filesystem::path& exports_folder,
                                                              const AutoMeasurementExportRequest& request,
                                                              AutoMeasurementExportFormat format);
// The whole export command: under the manifest mutex, writes the export file
// and records it in its folder's result manifest, so two exports of one run
// never interleave their manifest merges.
Expected<AutoMeasurementExportReceipt> export_auto_measurement(FileSystem& fs,
                                                               const std::filesystem::path& exports_folder,
                                                               const AutoMeasurementExportRequest& request,
                                                               AutoMeasurementExportFormat format);

}  // namespace orvanel::file_exports
