// The result manifest functions of the historical archive.

#include <algorithm>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::historical_archive {
namespace {

using std::filesystem::path;

// Content and format failures share kErrorCode with the file system failures built by io(), so
// only the message tells them apart.
AppError invalid(std::string_view message) {
  return AppError::recoverable(std::string(kErrorCode), std::string(message));
}

Expected<std::string> sha256_of(std::span<const std::uint8_t> bytes) {
  auto digest = digest::sha256_hex(bytes);
  if (!digest) return fail(invalid(digest.error().cause));
  return std::move(*digest);
}

path manifest_path(const path& folder) { return folder / std::string(kManifestFileName); }

// The file's bytes hash to the recorded digest (exact text comparison).
Checked verify_artifact(FileSystem& fs, const path& folder, const Artifact& artifact, std::string_view mismatch) {
  auto bytes = read_regular(fs, folder / artifact.name);
  if (!bytes) return fail(std::move(bytes.error()));
  auto digest = sha256_of(*bytes);
  if (!digest) return fail(std::move(digest.error()));
  if (*digest != artifact.sha256) return fail(invalid(mismatch));
  return {};
}

// The last component of a path written as text, as a path's file name:
// trailing separators and "." components are ignored, and there is none for
// an empty path, a root or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view text) {
  // Scans left to right and keeps the latest component that counts. A ".." in the middle does no
  // harm: "../x" gives "x", while "a/.." and "a/../." give nothing.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing separator yields one last empty component and then
  // ends the loop. For "a/b/" the components are "a", "b" and "", and "b" stays the result.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

// Guards manifest work within this process. The functions ending in _locked expect the caller to
// hold it and call only each other; std::mutex is not recursive, so calling a public wrapper from
// one of them would lock it twice.
std::mutex& manifest_mutex() {
  static std::mutex mutex;
  return mutex;
}

AppError io(const OsError& error) { return AppError::recoverable(std::string(kErrorCode), error.text()); }

// lstat looks at the entry itself and does not follow a link, so a symbolic link to a directory is
// refused as well.
Checked regular_directory(FileSystem& fs, const path& folder) {
  auto status = fs.lstat(folder);
  if (!status) return fail(io(status.error()));
  if (status->type != FileType::directory) return fail(invalid(kNotRegularDirectory));
  return {};
}

// The type is checked before the file is opened, so a directory, link or device is refused without
// reading from it.
Expected<std::vector<std::uint8_t>> read_regular(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  if (!status) return fail(io(status.error()));
  if (status->type != FileType::regular) return fail(invalid(kNotRegularFile));
  auto bytes = read_whole_file(fs, file);
  if (!bytes) return fail(io(bytes.error()));
  return std::move(*bytes);
}

// Accepts a name only as a single visible path component, because callers join it to the folder.
// Refusing a leading dot also rules out "." and "..", and refusing both slashes and the colon
// keeps the name from leading to another place.
Checked safe_name(std::string_view name) {
  bool plain = !name.empty() && name.front() != '.';
  for (std::size_t i = 0; plain && i < name.size(); ++i) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
    // and count as below 0x20.
    const auto byte = static_cast<unsigned char>(name[i]);
    // The control characters U+0080 to U+009F are two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F.
    // So C2 85 is refused, while C2 A0 passes.
    const bool c1_control =
        byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1_control || byte == '/' || byte == '\\' || byte == ':') plain = false;
  }
  if (!plain) return fail(invalid(kNameNotPlain));
  return {};
}

// Reduces the paths in the receipt to bare file names, in the order listed. Absent paths are
// skipped and repeated names are kept; a path that is present but has no usable name fails the
// whole call.
Expected<std::vector<std::string>> report_names(const ReportArtifactReceipt& receipt) {
  const std::optional<std::string> paths[] = {
      receipt.result_json_path,       receipt.current_raw_image_path, receipt.reference_raw_image_path,
      receipt.reference_annotated_image_path, receipt.annotated_image_path, receipt.csv_path,
      receipt.pdf_path,
  };
  std::vector<std::string> names;
  for (const auto& text : paths) {
    if (!text) continue;
    const auto name = last_component(*text);
    if (!name || !json::is_valid_utf8(*name)) return fail(invalid(kNoReportFileName));
    names.emplace_back(*name);
  }
  return names;
}

// Finishes or undoes a manifest replacement that was cut short, and must run before the manifest
// is looked at. A folder that does not exist counts as success, since there is nothing to recover.
Checked recover_manifest_locked(FileSystem& fs, const path& folder) {
  auto exists = fs.lstat(folder);
  if (!exists) {
    if (exists.error().not_found()) return {};
    return fail(io(exists.error()));
  }
  if (auto checked = regular_directory(fs, folder); !checked) return checked;
  const path manifest = manifest_path(folder);
  // The manifest and both backup names are checked before recovery starts, so that it does not act
  // on a link or directory found under one of them. Missing entries are normal.
  const path entries[] = {manifest, folder / durable::commit_backup_name(kManifestKind),
                          folder / durable::replace_backup_name(kManifestKind)};
  for (const path& entry : entries) {
    auto status = fs.lstat(entry);
    if (!status) {
      if (status.error().not_found()) continue;
      return fail(io(status.error()));
    }
    if (status->type != FileType::regular) return fail(invalid(kManifestNotRegular));
  }
  return durable::recover_interrupted_replace(fs, manifest, kManifestKind);
}

// Needs the manifest mutex held. Unlike recovery alone, it fails when the folder is missing,
// because the directory check comes first. With verify set, every listed file is read and hashed
// again.
Expected<Manifest> read_manifest_locked(FileSystem& fs, const path& folder, bool verify) {
  if (auto checked = regular_directory(fs, folder); !checked) return fail(std::move(checked.error()));
  if (auto recovered = recover_manifest_locked(fs, folder); !recovered) return fail(std::move(recovered.error()));
  auto bytes = read_regular(fs, manifest_path(folder));
  if (!bytes) return fail(std::move(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto manifest = json::read_stream<Manifest>(text);
  if (!manifest) return fail(invalid(manifest.error().message));
  if (manifest->schema_version != kManifestSchemaVersion || manifest->files.empty()) {
    return fail(invalid(kManifestUnsupported));
  }
  // The name is checked before it is joined to the folder, since it comes from the file's text and
  // could otherwise point elsewhere.
  for (const Artifact& artifact : manifest->files) {
    if (auto plain = safe_name(artifact.name); !plain) return fail(std::move(plain.error()));
    // An entry for the manifest itself is refused even when verify is false: a file cannot
    // usefully list its own digest, as writing the digest changes the bytes.
    if (artifact.name == kManifestFileName) return fail(invalid(kArtifactChanged));
    if (verify) {
      if (auto same = verify_artifact(fs, folder, artifact, kArtifactChanged); !same) {
        return fail(std::move(same.error()));
      }
    }
  }
  return std::move(*manifest);
}

// Merges the named files into the manifest; the mutex must be held. If it lists a and b and names
// holds b and c, then a is kept after its old digest is confirmed, b and c are hashed afresh, and
// a, b, c are written.
Checked record_bundle_locked(FileSystem& fs, const path& folder, std::span<const std::string> names) {
  if (auto checked = regular_directory(fs, folder); !checked) return checked;
  if (auto recovered = recover_manifest_locked(fs, folder); !recovered) return recovered;
  // Only a manifest that is not there means no earlier entries: any other
  // failure to look at it must not drop what it lists.
  std::vector<Artifact> earlier;
  auto existing = fs.lstat(manifest_path(folder));
  if (!existing && !existing.error().not_found()) return fail(io(existing.error()));
  if (existing) {
    // Digests are not verified at this point because files in names may rightly have changed since
    // they were recorded. The loop below verifies just the entries that are carried over.
    auto manifest = read_manifest_locked(fs, folder, false);
    if (!manifest) return fail(std::move(manifest.error()));
    earlier = std::move(manifest->files);
  }
  std::vector<Artifact> files;
  for (Artifact& artifact : earlier) {
    if (std::find(names.begin(), names.end(), artifact.name) != names.end()) continue;
    if (auto same = verify_artifact(fs, folder, artifact, kEarlierArtifactChanged); !same) return same;
    files.push_back(std::move(artifact));
  }
  // New files are hashed before anything is written, so a bad name or unreadable file leaves the
  // listed entries as they were.
  for (const std::string& name : names) {
    if (auto plain = safe_name(name); !plain) return plain;
    auto bytes = read_regular(fs, folder / name);
    if (!bytes) return fail(std::move(bytes.error()));
    auto digest = sha256_of(*bytes);
    if (!digest) return fail(std::move(digest.error()));
    files.push_back(Artifact{name, std::move(*digest)});
  }
  // Sorting gives the manifest a fixed order and brings equal names together, which std::unique
  // needs because it compares neighbours only.
  numeric::stable_sort(files.begin(), files.end(),
                       [](const Artifact& a, const Artifact& b) { return a.name < b.name; });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const Artifact& a, const Artifact& b) { return a.name == b.name; }),
              files.end());
  // Reached when names is empty and there was no earlier manifest. An empty list must not be
  // written, as read_manifest_locked refuses one.
  if (files.empty()) return fail(invalid(kNothingToRecord));
  return file_exports::write_json_atomic(fs, manifest_path(folder), Manifest{kManifestSchemaVersion, std::move(files)},
                                         kManifestKind);
}

// Gives true when every recorded file matches, false when there is no manifest, and an error for a
// mismatch or failed read. Callers must not treat the error as false.
Expected<bool> verify_recorded_bundle_locked(FileSystem& fs, const path& folder) {
  if (auto recovered = recover_manifest_locked(fs, folder); !recovered) return fail(std::move(recovered.error()));
  // Only a manifest that is not there is no manifest: one that cannot be
  // looked at must not pass as absent and skip the check of its files.
  if (auto existing = fs.lstat(manifest_path(folder)); !existing) {
    if (existing.error().not_found()) return false;
    return fail(io(existing.error()));
  }
  auto manifest = read_manifest_locked(fs, folder, true);
  if (!manifest) return fail(std::move(manifest.error()));
  return true;
}

// This and the next three wrappers hold the mutex for the whole call, so recovery, reading and
// writing are one step to other threads.
Checked recover_manifest(FileSystem& fs, const path& folder) {
  const std::lock_guard lock(manifest_mutex());
  return recover_manifest_locked(fs, folder);
}

Expected<Manifest> read_manifest(FileSystem& fs, const path& folder, bool verify) {
  const std::lock_guard lock(manifest_mutex());
  return read_manifest_locked(fs, folder, verify);
}

Checked record_bundle(FileSystem& fs, const path& folder, std::span<const std::string> names) {
  const std::lock_guard lock(manifest_mutex());
  return record_bundle_locked(fs, folder, names);
}

Expected<bool> verify_recorded_bundle(FileSystem& fs, const path& folder) {
  const std::lock_guard lock(manifest_mutex());
  return verify_recorded_bundle_locked(fs, folder);
}

// Only file names survive from the receipt, so the files are looked for directly in report_folder,
// whatever directories the receipt gave.
Checked record_report_bundle(FileSystem& fs, const path& report_folder, const ReportArtifactReceipt& receipt) {
  auto names = report_names(receipt);
  if (!names) return fail(std::move(names.error()));
  return record_bundle(fs, report_folder, *names);
}

// Names the result file, the optional step results and the report files, all expected directly in
// run_folder.
Checked record_workflow_bundle(FileSystem& fs, const path& run_folder, const WorkflowRunResult& result,
                               std::string_view result_file_name) {
  std::vector<std::string> names{std::string(result_file_name)};
  if (result.auto_measurement_result) names.emplace_back("auto_measurement_result.json");
  if (result.inspection_result) names.emplace_back("inspection_result.json");
  if (result.report_artifacts) {
    auto reported = report_names(*result.report_artifacts);
    if (!reported) return fail(std::move(reported.error()));
    names.insert(names.end(), reported->begin(), reported->end());
  }
  // The result file may also appear in the report receipt. Removing repeats saves hashing the same
  // file twice.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return record_bundle(fs, run_folder, names);
}

}  // namespace orvanel::historical_archive

namespace orvanel::json {

// Explicit instantiation emits the members of both codecs in this translation unit.
template struct Codec<historical_archive::Artifact>;
template struct Codec<historical_archive::Manifest>;

}  // namespace orvanel::json
