/*
 * Loads, recovers, scans and saves JSON documents for callers that differ only in the Words they
 * pass. Those words shape both the failure codes and the messages, so one routine serves several
 * document kinds. Reading checks the schema version on the raw tree before handing it on, and
 * saving passes a reference mirror to the durable replace as its preparation. Errors come back as
 * Failure values, and the folder scan closes its listing on each return path.
 */
#include "document_store.hpp"

#include "orvanel/domain/format.hpp"
#include "orvanel/json/reader.hpp"

namespace orvanel::document_store {

using std::filesystem::path;

// The code is the prefix and suffix joined as they are, so the suffix brings its own underscore:
// "project" with "_not_found" gives "project_not_found".
std::unexpected<Failure> failure(Words words, std::string_view suffix, std::string message) {
  return std::unexpected(Failure{std::string(words.prefix) + std::string(suffix), std::move(message)});
}

std::unexpected<Failure> io_failure(Words words, std::string_view suffix, std::string_view action, const path& shown,
                                    const OsError& cause) {
  return failure(words, suffix, fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text()));
}

Result<json::Value> read_document_tree(FileSystem& fs, const path& file, Words words) {
  auto bytes = read_whole_file(fs, file);
  if (!bytes) {
    // A missing file gets its own code, so callers can tell it from one that exists but cannot be
    // read.
    if (bytes.error().not_found()) {
      return failure(words, "_not_found", fmt::format("{} file '{}' does not exist.", words.title, display_path(file)));
    }
    return io_failure(words, "_read_failed", "open", file, bytes.error());
  }
  auto tree = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!tree) {
    return failure(words, "_json_invalid",
                   fmt::format("{} file '{}' is invalid: {}", words.title, display_path(file), tree.error().message));
  }
  const json::Value* version = tree->find("schemaVersion");
  // The class is tested before `u` is read below; a missing version, a string or a number of
  // another class ends here as invalid JSON.
  if (version == nullptr || version->kind() != json::Kind::Number ||
      version->as_number().cls != json::Number::Class::Unsigned) {
    return failure(words, "_json_invalid",
                   fmt::format("{} file '{}' does not declare a numeric schemaVersion.", words.title, display_path(file)));
  }
  // Version 2, for example, is well formed but yields "_schema_unsupported", so a document in
  // another format is not reported as damaged.
  if (const std::uint64_t found = version->as_number().u; found != 1) {
    return failure(words, "_schema_unsupported",
                   fmt::format("{} file '{}' uses schema version {}, but this application supports version {}. The "
                               "file was left unchanged.",
                               words.title, display_path(file), found, 1));
  }
  return std::move(*tree);
}

Result<void> recover_document(FileSystem& fs, const path& file, Words words) {
  if (auto recovered = durable::recover_interrupted_document_save(fs, file, words.prefix); !recovered) {
    return failure(words, "_recovery_failed",
                   fmt::format("Unable to recover interrupted {} save '{}': {}", words.title, display_path(file),
                               recovered.error().text()));
  }
  return {};
}

// lstat looks at the entry itself, so a symbolic link to a file does not count as regular. A
// failed lstat also gives false.
bool is_regular_file(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  return status && status->type == FileType::regular;
}

// Unlike the file check, this uses stat, which follows links, so a root that is a link to a folder
// is accepted.
bool is_directory(FileSystem& fs, const path& folder) {
  auto status = fs.stat(folder);
  return status && status->type == FileType::directory;
}

// False means either present or unknown: a status error other than not-found also gives false.
bool is_absent(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  return !status && status.error().not_found();
}

Result<void> for_each_folder(FileSystem& fs, const path& root, Words words,
                             const std::function<std::string(const OsError&)>& entry_message,
                             const std::function<bool(const std::string&)>& visit) {
  auto listing = fs.open_listing(root);
  if (!listing) {
    return io_failure(words, "_list_failed", fmt::format("read {} directory", words.prefix), root, listing.error());
  }
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      fs.close_listing(*listing);
      return failure(words, "_list_failed", entry_message(entry.error()));
    }
    // An empty entry marks the end of the listing, whereas an error above ends the scan as a
    // failure.
    if (!entry->has_value()) break;
    auto type = fs.entry_type(root, **entry);
    if (!type) {
      fs.close_listing(*listing);
      return io_failure(words, "_list_failed", fmt::format("read {} entry type", words.prefix), root / (*entry)->name,
                        type.error());
    }
    // Other entry types are passed over without calling `visit`.
    if (*type != FileType::directory) continue;
    // A false answer stops the scan early but still counts as success, so the caller must remember
    // why it stopped.
    if (!visit((*entry)->name)) break;
  }
  fs.close_listing(*listing);
  return {};
}

void report_unreadable(std::ostream& sink, Words words, const path& file, std::string_view message) {
  sink << fmt::format("Unreadable {} '{}': {}", words.title, display_path(file), message) << '\n';
}

Result<void> write_document(FileSystem& fs, const path& file, Words words, std::string_view name,
                            std::string_view json_text, const std::optional<ReferenceAsset>& reference,
                            const std::optional<path>& references_root) {
  // A path without a parent falls back to the current folder, so the mirror has a folder to work
  // in.
  const path folder = parent_folder(file).value_or(path("."));
  return durable::replace_document(
      fs, file, words.prefix, name, json_text,
      [&]() -> Result<mirror::ReferenceMirrorTransaction> {
        auto transaction = mirror::mirror_reference_assets(fs, reference, folder, references_root);
        if (!transaction) return failure(words, "_reference_mirror_failed", std::move(transaction.error()));
        return std::move(*transaction);
      },
      [](mirror::ReferenceMirrorTransaction&& transaction) { std::move(transaction).commit(); });
}

}  // namespace orvanel::document_store
