/*
 * Derives the results root as a fixed folder name below the Pictures directory; it only builds the
 * path and neither creates the folder nor checks that it exists.
 */
#include "orvanel/app/commands/results_folder.hpp"

#include <string>

#include "orvanel/app/composition/create_app_state.hpp"
#include "orvanel/app/shell_services.hpp"

namespace orvanel::commands {

Expected<std::filesystem::path> results_root(ShellServices& app) {
  auto pictures = app.pictures_dir();
  if (!pictures) {
    return fail(AppError::recoverable("pictures_directory_unavailable",
                                      "Unable to locate the Pictures directory: " + pictures.error()));
  }
  return *pictures / composition::kResultsFolderName;
}

}  // namespace orvanel::commands
