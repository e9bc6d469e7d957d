#pragma once

// What the Project and Recipe repositories share: reading a stored document
// through its schema gate, scanning the first-level folders of a root, the
// listing order, and the document save with its reference mirror.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/reference_mirror.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/value.hpp"

namespace orvanel::document_store {

using Failure = durable::DocumentFailure;
template <class T>
using Result = std::expected<T, Failure>;

// How one document kind speaks: "project" / "Project".
struct Words {
  std::string_view prefix;  // codes, file names: "project"
  std::string_view title;   // messages: "Project"
};

std::unexpected<Failure> failure(Words words, std::string_view suffix, std::string message);
std::unexpected<Failure> io_failure(Words words, std::string_view suffix, std::string_view action,
                                    const std::filesystem::path& shown, const OsError& cause);

template <class F>
F to(Failure failure) {
  return F{std::move(failure.code), std::move(failure.message)};
}
template <class F, class T>
std::expected<T, F> to_result(Result<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(to<F>(std::move(result.error())));
}

// Reads the file, parses it, and checks that `schemaVersion` is 1 before
// the record is read.
Result<json::Value> read_document_tree(FileSystem& fs, const std::filesystem::path& file, Words words);

template <class Document>
Result<Document> read_document(FileSystem& fs, const std::filesystem::path& file, Words words) {
  auto tree = read_document_tree(fs, file, words);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto document = json::read_tree<Document>(std::move(*tree));
  if (!document) {
    return failure(words, "_json_invalid",
                   std::string(words.title) + " file '" + display_path(file) + "' is invalid: " +
                       document.error().message);
  }
  return std::move(*document);
}

// Restores a parked document under "{prefix}_recovery_failed".
Result<void> recover_document(FileSystem& fs, const std::filesystem::path& file, Words words);

bool is_regular_file(FileSystem& fs, const std::filesystem::path& file);
bool is_directory(FileSystem& fs, const std::filesystem::path& folder);
// True only when the path is known to be absent.
bool is_absent(FileSystem& fs, const std::filesystem::path& file);

// Calls `visit(folder name)` for each first-level folder of the root, in
// listing order, until it returns false. `entry_message` gives the failure
// text of an entry that cannot be read.
Result<void> for_each_folder(FileSystem& fs, const std::filesystem::path& root, Words words,
                             const std::function<std::string(const OsError&)>& entry_message,
                             const std::function<bool(const std::string&)>& visit);

void report_unreadable(std::ostream& sink, Words words, const std::filesystem::path& file, std::string_view message);

// updatedAtMs descending, then the name by bytes; stable.
template <class Summary>
void sort_listing(std::vector<Summary>& items) {
  numeric::stable_sort(items.begin(), items.end(), [](const Summary& a, const Summary& b) {
    if (a.updated_at_ms != b.updated_at_ms) return a.updated_at_ms > b.updated_at_ms;
    return a.name < b.name;
  });
}

// The listing of a document library: for each first-level folder of the
// root, its document file recovered if a replace was interrupted, then read
// and summarised. A folder whose file is gone after recovery is skipped; one
// whose file cannot be recovered or read is reported on `sink` and listed as
// `unreadable(folder name)`. `recover(file)` and `read(file)` answer in the
// repository's own result type, whose error converts to `F`.
template <class F, class Summary, class Recover, class Read, class Summarise, class Unreadable>
std::expected<std::vector<Summary>, F> list_documents(FileSystem& fs, const std::filesystem::path& root, Words words,
                                                      std::string_view file_name, std::ostream& sink,
                                                      Recover recover, Read read, Summarise summarise,
                                                      Unreadable unreadable) {
  std::vector<Summary> items;
  if (!is_directory(fs, root)) return items;
  auto scanned = for_each_folder(
      fs, root, words,
      [&](const OsError& error) {
        return "Unable to read an entry in '" + display_path(root) + "': " + error.text();
      },
      [&](const std::string& name) {
        const std::filesystem::path candidate = root / name / std::string(file_name);
        auto recovered = recover(candidate);
        if (recovered && !is_regular_file(fs, candidate)) return true;
        auto document = recovered ? read(candidate) : decltype(read(candidate))(std::unexpected(recovered.error()));
        if (document) {
          items.push_back(summarise(*document));
        } else {
          report_unreadable(sink, words, candidate, document.error().message);
          items.push_back(unreadable(name));
        }
        return true;
      });
  if (!scanned) return std::unexpected(to<F>(std::move(scanned.error())));
  sort_listing(items);
  return items;
}

// The document replace protocol with the reference mirror as its
// preparation: committed once the file is in place, rolled back otherwise.
Result<void> write_document(FileSystem& fs, const std::filesystem::path& file, Words words, std::string_view name,
                            std::string_view json_text, const std::optional<ReferenceAsset>& reference,
                            const std::optional<std::filesystem::path>& references_root);

}  // namespace orvanel::document_store
