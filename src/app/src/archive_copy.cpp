// The archive copy of a result folder and the listing of archivable results.

#include <mutex>
#include <set>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::historical_archive {
namespace {

using std::filesystem::path;

// The refusals built here share one error code, so only the message tells one cause from another.
AppError invalid(std::string_view message) {
  return AppError::recoverable(std::string(kErrorCode), std::string(message));
}

// The UUIDs of the copies now running in this process. The mutex guards the set, so any access has
// to lock it first.
struct InFlight {
  std::mutex mutex;
  std::set<std::string> uuids;
};

// A function-local static is built on first use, and the language makes that thread-safe. Callers
// get a reference to the one registry.
InFlight& in_flight() {
  static InFlight registry;
  return registry;
}

// The answer is a snapshot: the lock is released on return, so a copy may enter or leave right
// afterwards.
bool is_in_flight(const std::string& uuid) {
  InFlight& registry = in_flight();
  const std::lock_guard lock(registry.mutex);
  return registry.uuids.contains(uuid);
}

// Leaves the in-flight set when the copy is over, however it ends.
class InFlightGuard {
 public:
  explicit InFlightGuard(std::string uuid) : uuid_(std::move(uuid)) { enter_copy_in_flight(uuid_); }
  ~InFlightGuard() { leave_copy_in_flight(uuid_); }
  // Copying is barred because the second destructor would erase the UUID while the first guard's
  // copy is still being written.
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  std::string uuid_;
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "." + an 8-4-4-4-12 lower-case UUID + ".tmp": the UUID, or empty.
std::string staging_uuid(std::string_view name) {
  // One dot, 36 UUID characters and four for ".tmp" make 41. With the length fixed, the substr
  // below cannot come out short.
  constexpr std::size_t kLength = 1 + 36 + 4;
  if (name.size() != kLength || name.front() != '.' || !name.ends_with(".tmp")) return {};
  const std::string_view uuid = name.substr(1, 36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The hyphens of 8-4-4-4-12 fall at 8, then 8 + 1 + 4 = 13, then 18 and 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return {};
  }
  return std::string(uuid);
}

// Removes staging folders that no copy in this process is writing: what an
// interrupted copy left. Errors are ignored.
void remove_stale_staging(FileSystem& fs, const path& archives) {
  auto listing = fs.open_listing(archives);
  if (!listing) return;
  // Names are gathered first and removed once the listing is closed, so the folder is not changed
  // while it is being read.
  std::vector<std::string> stale;
  while (true) {
    auto entry = fs.next_entry(*listing);
    // A read error ends the scan just as the last entry does; what was gathered up to then is
    // still removed.
    if (!entry || !*entry) break;
    const std::string uuid = staging_uuid((*entry)->name);
    // A running copy's folder has a well-formed staging name too, so only the registry tells it
    // from a leftover.
    if (!uuid.empty() && !is_in_flight(uuid)) stale.push_back((*entry)->name);
  }
  fs.close_listing(*listing);
  for (const std::string& name : stale) {
    const auto status = fs.lstat(archives / name);
    // The type comes from lstat, so a symbolic link that bears a staging name is left alone, as a
    // plain file is.
    if (status && status->type == FileType::directory) (void)remove_tree(fs, archives / name);
  }
}

// Copies the files the manifest names and no others. A failure leaves the staging folder partly
// filled; the caller has to remove it.
Checked copy_entries(FileSystem& fs, const path& source, const path& staging, const Manifest& manifest) {
  for (const Artifact& artifact : manifest.files) {
    // The name is joined to both folders below, so it is checked before a path is built from it.
    if (auto plain = safe_name(artifact.name); !plain) return plain;
    auto bytes = read_regular(fs, source / artifact.name);
    if (!bytes) return fail(std::move(bytes.error()));
    auto digest = digest::sha256_hex(std::span<const std::uint8_t>(*bytes));
    if (!digest) return fail(invalid(digest.error().cause));
    // The bytes hashed here are the same ones written next, so the file is not read again between
    // check and copy. One mismatch stops the whole copy.
    if (*digest != artifact.sha256) return fail(invalid(kSourceChanged));
    if (auto written = durable::write_bytes_atomic(fs, staging / artifact.name, *bytes, kArchiveArtifactKind);
        !written) {
      return written;
    }
  }
  // The manifest goes last, so a staging folder that has one also has the files it names.
  return file_exports::write_json_atomic(fs, staging / std::string(kManifestFileName), manifest,
                                         kArchiveManifestKind);
}

// The milliseconds a result folder's name carries, by its kind's pattern.
std::optional<std::uint64_t> name_milliseconds(HistoricalResultKind kind, std::string_view name) {
  // Gives the index of the first non-digit. Without a digit that is start itself, which parse
  // turns into no value.
  auto digits_at = [&](std::size_t start) {
    std::size_t end = start;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    return end;
  };
  auto parse = [&](std::size_t start, std::size_t end) -> std::optional<std::uint64_t> {
    if (end == start) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = start; i < end; ++i) {
      const auto digit = static_cast<std::uint64_t>(name[i] - '0');
      // The overflow test is rearranged so that it cannot overflow itself. With value
      // 1844674407370955161 a digit of 5 just reaches UINT64_MAX and passes, while 6 lowers the
      // bound to 1844674407370955160 and is refused.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return value;
  };
  std::string_view prefix;
  switch (kind) {
    case HistoricalResultKind::Workflow: {
      // Digits, then an underscore, then any rest: "1700_ab" gives 1700, while "1700" alone gives
      // nothing.
      const std::size_t end = digits_at(0);
      if (end == 0 || end >= name.size() || name[end] != '_') return std::nullopt;
      return parse(0, end);
    }
    case HistoricalResultKind::AutoMeasurement: {
      if (!name.starts_with("auto-")) return std::nullopt;
      // The digits must run to the end: "auto-1700" gives 1700 and "auto-1700-2" nothing. A bare
      // "auto-" passes the size test but fails in parse.
      const std::size_t end = digits_at(5);
      if (end != name.size()) return std::nullopt;
      return parse(5, end);
    }
    // These three kinds differ only in their prefix and share the check of the tail below.
    case HistoricalResultKind::Inspection: prefix = "inspection-"; break;
    case HistoricalResultKind::Measurement: prefix = "measurement-"; break;
    case HistoricalResultKind::Job: prefix = "job-"; break;
  }
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::size_t end = digits_at(prefix.size());
  // The tail is a hyphen and eight hex digits, nine characters. In "job-1700-0a1B2c3D" the digits
  // end at 8, and 8 + 9 is the full size of 17.
  if (end + 9 != name.size() || name[end] != '-') return std::nullopt;
  for (std::size_t i = end + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return parse(prefix.size(), end);
}

// The creation time of a listed result: the milliseconds of its name, else
// the folder's birth time, else the oldest modification time of its files.
std::uint64_t created_at_ms(FileSystem& fs, HistoricalResultKind kind, std::string_view name, const path& folder,
                            const Manifest& manifest) {
  if (const auto from_name = name_milliseconds(kind, name)) return *from_name;
  if (auto born = fs.birth_time(folder); born && *born) {
    return unix_ms_from_timespec((*born)->seconds, (*born)->nanoseconds);
  }
  std::optional<std::uint64_t> oldest;
  for (const Artifact& artifact : manifest.files) {
    const auto status = fs.lstat(folder / artifact.name);
    if (!status) continue;
    const std::uint64_t ms = unix_ms_from_timespec(status->mtime_seconds, status->mtime_nanoseconds);
    if (!oldest || ms < *oldest) oldest = ms;
  }
  // With no file time to be had the result is 0, which puts the item last in the newest-first
  // list.
  return oldest.value_or(0);
}

// The results of one kind folder, in listing order.
Checked list_kind(FileSystem& fs, HistoricalResultKind kind, const path& kind_path,
                  std::vector<HistoricalArchiveItem>& items) {
  if (auto checked = regular_directory(fs, kind_path); !checked) return checked;
  auto listing = fs.open_listing(kind_path);
  if (!listing) return fail(io(listing.error()));
  // Failures are stored here and leave the loop by break, so the one close_listing below serves
  // success and failure alike.
  Checked outcome;
  while (true) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      outcome = fail(io(entry.error()));
      break;
    }
    if (!*entry) break;
    auto type = fs.entry_type(kind_path, **entry);
    if (!type) {
      outcome = fail(io(type.error()));
      break;
    }
    if (*type != FileType::directory) continue;
    const std::string name = json::lossy_utf8((*entry)->name);
    if (!file_exports::safe_run_id(name)) continue;
    // The path is built from the raw entry name, since the lossy text may differ from the name on
    // disk.
    const path folder = kind_path / (*entry)->name;
    auto manifest = read_manifest(fs, folder, false);
    // A folder whose manifest cannot be read is passed over, whereas an error of the listing
    // itself fails the call.
    if (!manifest) continue;
    items.push_back(HistoricalArchiveItem{kind, name, created_at_ms(fs, kind, name, folder, *manifest)});
  }
  fs.close_listing(*listing);
  return outcome;
}

}  // namespace

// The set holds a UUID once, so a single leave undoes repeated enters.
void enter_copy_in_flight(const std::string& uuid) {
  InFlight& registry = in_flight();
  const std::lock_guard lock(registry.mutex);
  registry.uuids.insert(uuid);
}

// Erasing a UUID that is not in the set does nothing.
void leave_copy_in_flight(const std::string& uuid) {
  InFlight& registry = in_flight();
  const std::lock_guard lock(registry.mutex);
  registry.uuids.erase(uuid);
}

// A kind that is not in the table gives an empty name.
std::string_view kind_folder(HistoricalResultKind kind) {
  for (const KindFolder& entry : kKindFolders) {
    if (entry.kind == kind) return entry.folder;
  }
  return {};
}

// Builds the copy under a hidden staging name and renames it once it is complete, so a partial
// copy does not appear under a published name.
Expected<HistoricalArchiveReceipt> copy_archive(FileSystem& fs, const path& source, const path& archives,
                                                const Manifest& manifest) {
  if (auto made = durable::ensure_directory_durable(fs, archives, kArchivesKind); !made) {
    return fail(std::move(made.error()));
  }
  if (auto checked = regular_directory(fs, archives); !checked) return fail(std::move(checked.error()));
  remove_stale_staging(fs, archives);

  const std::string uuid = Uuid::random_v4().hyphenated();
  // Registered before mkdir, so the folder is not on disk while still unknown to another copy's
  // cleaning pass. The guard lasts until return and so also covers the withdrawal below.
  const InFlightGuard guard(uuid);
  // This form must match what staging_uuid accepts, or an interrupted copy would not be recognised
  // later.
  const path staging = archives / ("." + uuid + ".tmp");
  if (auto made = fs.mkdir(staging); !made) return fail(io(made.error()));
  const path published = archives / fmt::format("archive-{}-{}", unix_time_ms(), uuid);

  if (auto copied = copy_entries(fs, source, staging, manifest); !copied) {
    (void)remove_tree(fs, staging);
    return fail(std::move(copied.error()));
  }
  if (auto renamed = fs.rename(staging, published); !renamed) {
    (void)remove_tree(fs, staging);
    return fail(io(renamed.error()));
  }
  // Without this sync the published name can vanish on power loss after the
  // copy was reported. A copy whose publication is not durable is withdrawn:
  // hidden again first, so a half-removed archive is never visible.
  if (auto synced = sync_directory(fs, archives); !synced) {
    // The tree is removed only if hiding it worked; the sync error is returned either way.
    if (fs.rename(published, staging)) (void)remove_tree(fs, staging);
    return fail(io(synced.error()));
  }
  return HistoricalArchiveReceipt{display_path(published), saturating_u32(manifest.files.size())};
}

Expected<std::vector<HistoricalArchiveItem>> list_historical_archives(FileSystem& fs, const path& workflow_root) {
  // The kind folders are looked up beside the workflow root, so a root without a parent cannot be
  // listed.
  const auto results_root = parent_folder(workflow_root);
  if (!results_root) return fail(invalid(kStorageUnavailable));
  std::vector<HistoricalArchiveItem> items;
  for (const KindFolder& entry : kKindFolders) {
    const path kind_path = *results_root / std::string(entry.folder);
    // A kind folder that cannot be found is skipped, but an error inside one that is there fails
    // the whole listing.
    if (!fs.stat(kind_path)) continue;
    if (auto listed = list_kind(fs, entry.kind, kind_path, items); !listed) return fail(std::move(listed.error()));
  }
  // Newest first. The sort is stable, so equal times keep the order of the kind table and, within
  // a kind, of the listing.
  numeric::stable_sort(items.begin(), items.end(), [](const HistoricalArchiveItem& a, const HistoricalArchiveItem& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  return items;
}

}  // namespace orvanel::historical_archive
