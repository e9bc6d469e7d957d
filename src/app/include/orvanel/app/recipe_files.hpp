#pragma once

// Recipe documents as files: `<recipes root>/<folder>/recipe.json`, a new
// Recipe's folder named after the Recipe (made safe as a folder name on
// common file systems) and kept for later saves; a Recipe is found again by
// the `recipeId` in its file. One mutex serialises every public operation.

#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "orvanel/app/file_system.hpp"
#include "orvanel/application/recipe.hpp"

namespace orvanel {

// The folder name for a Recipe name: White_Space trimmed, characters that
// are not allowed in folder names on common systems replaced by "_", runs
// of "_" collapsed, "_" and "." trimmed, at most 80 characters and 195
// bytes, "Recipe" when nothing is left, and "_" after a reserved device stem.
std::string recipe_folder_name(std::string_view recipe_name);

class FileRecipeRepository final : public RecipeRepository {
 public:
  // Lines about unreadable Recipes go to `unreadable_sink`.
  FileRecipeRepository(FileSystem& fs, std::filesystem::path recipes_root,
                       std::optional<std::filesystem::path> references_root, std::ostream& unreadable_sink = std::cerr);

  RecipeResult<std::vector<RecipeSummary>> list() override;
  RecipeResult<RecipeDocument> load(const std::string& recipe_id) override;
  RecipeResult<void> save(const RecipeDocument& document, bool is_update, std::uint64_t expected_revision) override;

  // Brings a `recipe.json` picked anywhere into the library.
  RecipeResult<RecipeDocument> import_from_file(const std::filesystem::path& picked);
  // The folder holding the Recipe.
  RecipeResult<std::filesystem::path> recipe_directory(const std::string& recipe_id);

  // The following run inside the public operations, without the lock.
  RecipeResult<std::optional<std::filesystem::path>> find_recipe_directory(const std::string& recipe_id);
  // The top-level string `recipeId` of a file, read without the rest.
  std::optional<std::string> recipe_identity(const std::filesystem::path& file);
  RecipeResult<RecipeDocument> read_recipe(const std::filesystem::path& file);
  // Chooses a new folder when none is given, then replaces `recipe.json`.
  RecipeResult<void> write_recipe(const RecipeDocument& document, const std::optional<std::filesystem::path>& folder);
  RecipeResult<void> recover_recipe(const std::filesystem::path& file);

 private:
  RecipeResult<std::filesystem::path> make_recipe_folder(std::string_view recipe_name);
  RecipeResult<RecipeDocument> import_locked(const std::filesystem::path& picked);

  FileSystem& fs_;
  std::filesystem::path root_;
  std::optional<std::filesystem::path> references_root_;
  std::ostream& sink_;
  std::mutex mutex_;
};

}  // namespace orvanel
