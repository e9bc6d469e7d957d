/*
 * Keeps each Recipe as a recipe.json in a folder named after the Recipe's name, so an id has to be
 * looked up in the files themselves. A save writes into the folder that lookup found, or makes a
 * fresh one with a free name when the Recipe is new. The entry points take the mutex and rely on
 * helpers that do not lock. Load and import fill in the reference's content hash before they
 * restore its assets, and import writes recipe.json only after its checks have passed.
 */
#include "orvanel/app/recipe_files.hpp"

#include <array>

#include "document_store.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/reader.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
namespace store = document_store;

constexpr store::Words kWords{"recipe", "Recipe"};
constexpr std::string_view kFileName = "recipe.json";
// Bounds the search for a free name: the base name itself, then "_2" up to "_1000".
constexpr int kMaxFolderAttempts = 1000;

std::unexpected<RecipeFailure> failure(std::string code, std::string message) {
  return std::unexpected(RecipeFailure{std::move(code), std::move(message)});
}

std::unexpected<RecipeFailure> passed_on(store::Failure failure) {
  return std::unexpected(store::to<RecipeFailure>(std::move(failure)));
}

// Shared by lookup and import so that both report a bad id with the same code and text.
std::unexpected<RecipeFailure> invalid_id() {
  return failure("recipe_id_invalid", "Recipe id contains unsupported characters.");
}

// One code point of valid UTF-8 starting at `at`, with its length.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t& length) {
  // char may be signed, and then a byte such as 0xC3 would be negative and compare as less than
  // 0x80. The cast keeps the range tests below right.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  // The lead byte alone gives the length: 0x41 means one byte, 0xC3 two, 0xE2 three, 0xF0 four.
  // Continuation bytes are not checked, hence the need for valid UTF-8.
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as one byte, so nothing past the end is read
  // and the caller still moves forward. `at` itself must lie inside the text.
  if (at + n > s.size()) n = 1;
  // The mask keeps the payload bits of the lead byte, and each further byte adds six. For "é",
  // bytes C3 A9, this gives 3, then 3 * 64 + 41 = 233, which is U+00E9.
  char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  length = n;
  return c;
}

// Covers both control ranges, white space, and the characters that Windows does not allow in file
// names.
bool replaced_in_folder_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

// The result is a view into the argument, which must outlive it. "._a_b." becomes "a_b", and text
// made only of these marks becomes empty.
std::string_view trim_underscores_and_dots(std::string_view s) {
  const std::size_t begin = s.find_first_not_of("_.");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of("_.") - begin + 1);
}

// Device names that Windows reserves, including the forms with superscript digits. They are in
// upper case because the stem is raised to upper case before the search. Keep the count in step
// with the list: a larger count would add empty entries.
constexpr std::array<std::string_view, 28> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
    "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
    "LPT8", "LPT9", "COM\u00B9", "COM\u00B2", "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3",
};

}  // namespace

// Makes a single folder name that works on Windows too: unsuitable characters become "_", the
// length is limited, and reserved names are altered. " Steel: A/B " gives "Steel_A_B", as the
// colon and the space after it share one underscore. Different Recipes can get the same name,
// which make_recipe_folder resolves.
std::string recipe_folder_name(std::string_view recipe_name) {
  const std::string_view trimmed = text::trim(recipe_name);
  // Replace, collapse runs of "_", and count code points as they are kept.
  std::string replaced;
  for (std::size_t at = 0; at < trimmed.size();) {
    std::size_t length = 0;
    const char32_t c = decode_at(trimmed, at, length);
    if (replaced_in_folder_names(c) || c == U'_') {
      if (replaced.empty() || replaced.back() != '_') replaced.push_back('_');
    } else {
      // Copies the original bytes, so a kept character needs no encoding back to UTF-8.
      replaced.append(trimmed.substr(at, length));
    }
    at += length;
  }
  // Trimming before the cut keeps leading marks from using up part of the allowed length.
  std::string_view name = trim_underscores_and_dots(replaced);
  // At most 80 code points, then at most 195 bytes on a character boundary.
  std::size_t end = 0;
  for (std::size_t count = 0; end < name.size() && count < 80; ++count) {
    std::size_t length = 0;
    (void)decode_at(name, end, length);
    // Stops before a character that would cross the limit, so none is split. With three-byte
    // characters 65 fit, exactly 195 bytes, and the next one ends the loop; with one-byte
    // characters the count of 80 ends it first.
    if (end + length > 195) break;
    end += length;
  }
  // The cut can leave a "_" or "." at the end that stood inside the name before, so the ends are
  // trimmed again.
  name = trim_underscores_and_dots(name.substr(0, end));
  std::string result = name.empty() ? std::string("Recipe") : std::string(name);
  // Windows reserves a device name even when an extension follows, so only the part before the
  // first dot is tested. Without a dot, find gives npos and min turns that into the full length.
  const std::size_t stem_end = std::min(result.find('.'), result.size());
  std::string stem = result.substr(0, stem_end);
  for (char& c : stem) {
    // Raises ASCII letters only, independent of the locale; the bytes of longer UTF-8 characters
    // lie outside this range and stay intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (std::find(kReservedNames.begin(), kReservedNames.end(), stem) != kReservedNames.end()) {
    // The underscore goes between stem and extension, and the original case is kept: "con.v2"
    // becomes "con_.v2", "Com1" becomes "Com1_".
    return result.substr(0, stem_end) + "_" + result.substr(stem_end);
  }
  return result;
}

FileRecipeRepository::FileRecipeRepository(FileSystem& fs, path recipes_root, std::optional<path> references_root,
                                           std::ostream& unreadable_sink)
    : fs_(fs), root_(std::move(recipes_root)), references_root_(std::move(references_root)), sink_(unreadable_sink) {}

RecipeResult<RecipeDocument> FileRecipeRepository::read_recipe(const path& file) {
  return store::to_result<RecipeFailure>(store::read_document<RecipeDocument>(fs_, file, kWords));
}

RecipeResult<void> FileRecipeRepository::recover_recipe(const path& file) {
  return store::to_result<RecipeFailure>(store::recover_document(fs_, file, kWords));
}

// Reads the id from the bare JSON without building a RecipeDocument, so a Recipe can be found even
// when other parts of it would not load. Unreadable bytes, broken JSON and a missing or non-string
// id all give nullopt.
std::optional<std::string> FileRecipeRepository::recipe_identity(const path& file) {
  auto bytes = read_whole_file(fs_, file);
  if (!bytes) return std::nullopt;
  auto tree = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!tree) return std::nullopt;
  const json::Value* id = tree->find("recipeId");
  if (id == nullptr || id->kind() != json::Kind::String) return std::nullopt;
  // Copied into a string of its own because the parsed tree ends with this function.
  return std::string(id->as_string());
}

// Gives the folder, not the file. An error means the lookup failed, an empty optional that no
// Recipe has the id. The folder named after the id is tried first, then all folders in turn. The
// caller must hold the mutex.
RecipeResult<std::optional<path>> FileRecipeRepository::find_recipe_directory(const std::string& recipe_id) {
  if (!is_valid_document_id(recipe_id)) return invalid_id();
  if (!store::is_directory(fs_, root_)) return std::nullopt;
  const path direct = root_ / recipe_id;
  const path direct_file = direct / std::string(kFileName);
  if (auto recovered = recover_recipe(direct_file); !recovered) return std::unexpected(recovered.error());
  if (store::is_regular_file(fs_, direct_file)) {
    const auto identity = recipe_identity(direct_file);
    // In the folder named after the id, a file whose identity cannot be read is accepted as well.
    // Callers then read that file and can report what is wrong with it, instead of calling the
    // Recipe missing. Only a different id sends the search on to the scan.
    if (!identity || *identity == recipe_id) return direct;
  }
  std::optional<path> found;
  auto scanned = store::for_each_folder(
      fs_, root_, kWords,
      [&](const OsError& error) {
        return fmt::format("Unable to read an entry in '{}': {}", display_path(root_), error.text());
      },
      [&](const std::string& name) {
        const path candidate = root_ / name / std::string(kFileName);
        // As this folder need not be the wanted one, a failed recovery is reported to the sink and
        // the scan continues.
        if (auto recovered = recover_recipe(candidate); !recovered) {
          store::report_unreadable(sink_, kWords, candidate, recovered.error().message);
          return true;
        }
        // An empty optional never equals a string, so here, unlike in the direct folder, a file
        // without a readable identity is no match.
        if (store::is_regular_file(fs_, candidate) && recipe_identity(candidate) == recipe_id) {
          found = root_ / name;
          return false;
        }
        return true;
      });
  if (!scanned) return passed_on(scanned.error());
  return found;
}

// Takes the mutex itself; methods that already hold it call find_recipe_directory instead.
RecipeResult<path> FileRecipeRepository::recipe_directory(const std::string& recipe_id) {
  std::lock_guard lock(mutex_);
  auto found = find_recipe_directory(recipe_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    return failure("recipe_not_found", fmt::format("Recipe '{}' does not exist in the managed library.", recipe_id));
  }
  return **found;
}

RecipeResult<path> FileRecipeRepository::make_recipe_folder(std::string_view recipe_name) {
  // mkdir makes one level only, so the root has to exist before the first candidate is tried.
  if (auto made = create_directories(fs_, root_); !made) {
    return passed_on(
        store::io_failure(kWords, "_directory_failed", "create recipe root directory", root_, made.error()).error());
  }
  const std::string base = recipe_folder_name(recipe_name);
  for (int i = 1; i <= kMaxFolderAttempts; ++i) {
    // The suffix comes after the length limits, but adds at most five bytes. With the underscore
    // for a reserved name that is 195 + 1 + 5 = 201, below the 255 bytes common file systems
    // allow.
    const path candidate = root_ / (i == 1 ? base : fmt::format("{}_{}", base, i));
    // Making the folder is also the test for a free name. A separate check beforehand could be out
    // of date by the time the folder is made.
    auto made = fs_.mkdir(candidate);
    if (made) return candidate;
    // Only a plain "already exists" from the system leads to the next suffix. Other errors, and
    // those that carry a fixed message, would not be cured by another name and end the search.
    if (made.error().code == EEXIST && made.error().fixed_message.empty()) continue;
    return passed_on(store::io_failure(kWords, "_directory_failed", "create directory", candidate, made.error()).error());
  }
  return failure("recipe_directory_failed", fmt::format("Unable to create a unique Recipe folder named '{}' in '{}'.",
                                                        base, display_path(root_)));
}

// Given a folder, the document is written there even if the Recipe's name has changed, so renaming
// a Recipe does not move it. Without one, a new folder is made from the name.
RecipeResult<void> FileRecipeRepository::write_recipe(const RecipeDocument& document,
                                                      const std::optional<path>& folder) {
  path target;
  if (folder) {
    target = *folder;
  } else {
    auto made = make_recipe_folder(document.draft.name);
    if (!made) return std::unexpected(made.error());
    target = *made;
  }
  auto written = store::to_result<RecipeFailure>(
      store::write_document(fs_, target / std::string(kFileName), kWords, document.draft.name,
                            json::write_pretty(document), document.draft.inspection.reference, references_root_));
  // A folder made for this save goes again when the save failed and left
  // it empty, so the next new Recipe of that name gets the same folder.
  if (!written && !folder) (void)fs_.rmdir(target);
  return written;
}

RecipeResult<std::vector<RecipeSummary>> FileRecipeRepository::list() {
  std::lock_guard lock(mutex_);
  return store::list_documents<RecipeFailure, RecipeSummary>(
      fs_, root_, kWords, kFileName, sink_, [&](const path& file) { return recover_recipe(file); },
      [&](const path& file) { return read_recipe(file); },
      [](const RecipeDocument& document) { return recipe::build_recipe_summary(document); },
      [](const std::string& name) { return RecipeSummary::unreadable_folder(name); });
}

RecipeResult<RecipeDocument> FileRecipeRepository::load(const std::string& recipe_id) {
  std::lock_guard lock(mutex_);
  auto found = find_recipe_directory(recipe_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    return failure("recipe_not_found", fmt::format("Recipe '{}' does not exist in the managed library.", recipe_id));
  }
  const path& folder = **found;
  auto document = read_recipe(folder / std::string(kFileName));
  if (!document) return document;
  // Refers into the document rather than copying, so what the mirror calls fill in is part of the
  // returned document.
  auto& reference = document->draft.inspection.reference;
  if (auto hydrated = mirror::hydrate_reference_content_hash(fs_, reference, folder, references_root_); !hydrated) {
    return failure("recipe_reference_identity_failed", hydrated.error());
  }
  if (auto restored = mirror::restore_reference_assets(fs_, reference, folder, references_root_); !restored) {
    return failure("recipe_reference_restore_failed", restored.error());
  }
  return document;
}

// With is_update false the id must be new; with is_update true the Recipe must exist at
// expected_revision. If 2 is expected and 3 is stored, nothing is written.
RecipeResult<void> FileRecipeRepository::save(const RecipeDocument& document, bool is_update,
                                              std::uint64_t expected_revision) {
  std::lock_guard lock(mutex_);
  auto found = find_recipe_directory(document.recipe_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    if (is_update) {
      return failure("recipe_revision_conflict",
                     fmt::format("Recipe '{}' no longer exists. Reload the recipe list.", document.recipe_id));
    }
    return write_recipe(document, std::nullopt);
  }
  if (!is_update) return failure("recipe_already_exists", fmt::format("Recipe '{}' already exists.", document.recipe_id));
  auto stored = read_recipe(**found / std::string(kFileName));
  if (!stored) return std::unexpected(stored.error());
  if (stored->revision != expected_revision) {
    return std::unexpected(RecipeService::revision_conflict(document.recipe_id, expected_revision, stored->revision));
  }
  // Passing the found folder matters: without it the update would go to a second folder such as
  // "Name_2".
  return write_recipe(document, *found);
}

RecipeResult<RecipeDocument> FileRecipeRepository::import_from_file(const path& picked) {
  std::lock_guard lock(mutex_);
  return import_locked(picked);
}

// The caller must hold the mutex. A new id is copied into the library and the imported document
// returned; for a known id the stored document is returned, provided both hold the same content.
RecipeResult<RecipeDocument> FileRecipeRepository::import_locked(const path& picked) {
  if (auto status = fs_.stat(picked); !status || status->type != FileType::regular) {
    return failure("recipe_import_not_file",
                   fmt::format("Selected Recipe file '{}' is not a regular file.", display_path(picked)));
  }
  const auto source_folder = parent_folder(picked);
  if (!source_folder) return failure("recipe_import_path_invalid", "Selected Recipe file does not have a parent directory.");
  auto imported = read_recipe(picked);
  if (!imported) return imported;
  if (!is_valid_document_id(imported->recipe_id)) return invalid_id();
  auto found = find_recipe_directory(imported->recipe_id);
  if (!found) return std::unexpected(found.error());
  auto& imported_reference = imported->draft.inspection.reference;

  if (!*found) {
    if (auto hydrated = mirror::hydrate_import_reference_content_hash(fs_, imported_reference, *source_folder,
                                                                      references_root_);
        !hydrated) {
      return failure("recipe_reference_identity_failed", hydrated.error());
    }
    // Runs after the hash step, so the draft is checked in the form that will be written.
    if (auto valid = recipe::validate_recipe_structure(imported->draft); !valid) {
      return failure("recipe_content_invalid", valid.error().message);
    }
    if (auto restored = mirror::restore_reference_assets(fs_, imported_reference, *source_folder, references_root_,
                                                         mirror::RestoreSource::import);
        !restored) {
      return failure("recipe_reference_restore_failed", restored.error());
    }
    // No folder is passed, so the new one is named after the Recipe and not after the folder it
    // was picked from.
    if (auto written = write_recipe(*imported, std::nullopt); !written) return std::unexpected(written.error());
    return imported;
  }

  const path& folder = **found;
  const path stored_file = folder / std::string(kFileName);
  auto stored = read_recipe(stored_file);
  if (!stored) return stored;
  auto& stored_reference = stored->draft.inspection.reference;
  auto picked_real = fs_.realpath(picked);
  auto stored_real = fs_.realpath(stored_file);
  // If a real path cannot be found, the files count as different, which leads to the full
  // comparison below and not past it.
  const bool same_file = picked_real && stored_real && *picked_real == *stored_real;
  if (!same_file) {
    if (auto hydrated = mirror::hydrate_import_reference_content_hash(fs_, imported_reference, *source_folder,
                                                                      references_root_);
        !hydrated) {
      return failure("recipe_reference_identity_failed", hydrated.error());
    }
    // Both sides need their hashes before the comparison, or a hash present in only one file would
    // look like a conflict.
    if (auto hydrated =
            mirror::hydrate_import_reference_content_hash(fs_, stored_reference, folder, references_root_);
        !hydrated) {
      return failure("recipe_reference_identity_failed", hydrated.error());
    }
    if (json::write_tree(*imported) != json::write_tree(*stored)) {
      return failure("recipe_import_conflict",
                     fmt::format("Recipe '{}' already exists in the ORVANEL Studio library. The existing Recipe was "
                                 "left unchanged.",
                                 imported->draft.name));
    }
  }
  // Reached for the same file and for an equal copy. The library's own document is prepared and
  // returned, its assets are restored from its own folder, and recipe.json stays untouched.
  if (auto hydrated = mirror::hydrate_reference_content_hash(fs_, stored_reference, folder, references_root_);
      !hydrated) {
    return failure("recipe_reference_identity_failed", hydrated.error());
  }
  if (auto valid = recipe::validate_recipe_structure(stored->draft); !valid) {
    return failure("recipe_content_invalid", valid.error().message);
  }
  if (auto restored = mirror::restore_reference_assets(fs_, stored_reference, folder, references_root_); !restored) {
    return failure("recipe_reference_restore_failed", restored.error());
  }
  return stored;
}

}  // namespace orvanel
