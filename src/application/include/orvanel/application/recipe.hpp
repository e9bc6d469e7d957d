#pragma once

// The Recipe service: ids, revisions, timestamps, the stored software
// version and the structural checks of Recipe documents, over any
// RecipeRepository.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orvanel/application/document_id.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel {

struct RecipeFailure {
  std::string code;
  std::string message;
  bool operator==(const RecipeFailure&) const = default;
};

template <class T>
using RecipeResult = std::expected<T, RecipeFailure>;

// Where Recipe documents are kept; `save` re-checks like ProjectRepository.
class RecipeRepository {
 public:
  virtual ~RecipeRepository() = default;
  virtual RecipeResult<std::vector<RecipeSummary>> list() = 0;
  virtual RecipeResult<RecipeDocument> load(const std::string& recipe_id) = 0;
  virtual RecipeResult<void> save(const RecipeDocument& document, bool is_update,
                                  std::uint64_t expected_revision) = 0;
};

class RecipeService {
 public:
  // `software_version` is written into every saved Recipe (the application
  // passes kAppVersion).
  RecipeService(std::shared_ptr<RecipeRepository> repository, std::string software_version,
                WallClock clock = system_wall_clock(), IdSource ids = random_id_source());

  RecipeResult<std::vector<RecipeSummary>> list();
  // The stored document, structure validated; the draft is not normalised.
  RecipeResult<RecipeDocument> load(const std::string& recipe_id);
  RecipeResult<RecipeDocument> save(const RecipeSaveRequest& request);

  static RecipeFailure revision_conflict(std::string_view recipe_id, std::uint64_t expected, std::uint64_t stored);

 private:
  std::shared_ptr<RecipeRepository> repository_;
  std::string software_version_;
  WallClock clock_;
  IdSource ids_;
};

}  // namespace orvanel
