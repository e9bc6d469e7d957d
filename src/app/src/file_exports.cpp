/*
 * Supplies the naming and writing of exported files: it checks a run id, builds snapshot file
 * names and writes JPEG bytes to a new file, creating the folder when needed.
 */
#include "orvanel/app/file_exports.hpp"

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::file_exports {

using std::filesystem::path;

// Only ASCII letters, digits, '-' and '_' pass, so the result cannot contain a path separator or a
// dot. " run-7 " becomes "run-7", while "a/b", "a b" and blank text are refused.
Expected<std::string> safe_run_id(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  bool valid = !trimmed.empty();
  for (const char c : trimmed) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) valid = false;
  }
  if (!valid) {
    return fail(AppError::recoverable("auto_measurement_run_id_invalid",
                                      "Auto Measurement run id may contain only letters, numbers, '-' and '_'."));
  }
  return std::string(trimmed);
}

std::string snapshot_file_name(std::uint64_t unix_ms, std::uint64_t sequence) {
  std::string digits = std::to_string(sequence);
  // Pads to six digits so that names with the same time sort in sequence order up to 999999.
  // Sequence 42 gives "000042", and 1234567 keeps its seven digits.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return fmt::format("orvanel-{}-{}.jpg", unix_ms, digits);
}

Checked write_snapshot(FileSystem& fs, const path& file, std::span<const std::uint8_t> jpeg) {
  const auto parent = parent_folder(file);
  if (!parent) {
    return fail(AppError::fatal("invalid_snapshot_path", "The snapshot path has no parent directory."));
  }
  if (auto made = create_directories(fs, *parent); !made) {
    return fail(AppError::recoverable("snapshot_directory_failed",
                                      fmt::format("Unable to create snapshot directory '{}': {}",
                                                  display_path(*parent), made.error().text())));
  }
  // Exclusive creation turns a name clash into an error, so an existing snapshot is not
  // overwritten.
  auto fd = fs.create_exclusive(file);
  if (!fd) {
    return fail(AppError::recoverable(
        "snapshot_write_failed",
        fmt::format("Unable to create snapshot '{}': {}", display_path(file), fd.error().text())));
  }
  const OsStatus written = write_all(fs, *fd, jpeg);
  fs.close(*fd);
  if (!written) {
    return fail(AppError::recoverable(
        "snapshot_write_failed",
        fmt::format("Unable to write snapshot '{}': {}", display_path(file), written.error().text())));
  }
  return {};
}

}  // namespace orvanel::file_exports
