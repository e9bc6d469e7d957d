#include "orvanel/app/workflow_operation/operation_journal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::workflow_operation {

namespace {

using std::filesystem::path;

AppError error(std::string_view code, std::string message) {
  return AppError::recoverable(std::string(code), std::move(message));
}

AppError id_not_uuid() {
  return error("workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID.");
}

AppError state_unreadable(const path& file, const OsError& cause) {
  return error("workflow_operation_intent_read_failed",
               fmt::format("Unable to read Workflow operation state '{}': {}", display_path(file), cause.text()));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

// The 32 digits of a UUID in one of its four text forms, or none.
std::optional<std::string> uuid_digits(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == 32) return is_hex_text(text) ? std::optional<std::string>(text) : std::nullopt;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == kUrnPrefix.size() + 36 && text.starts_with(kUrnPrefix)) {
    text.remove_prefix(kUrnPrefix.size());
  }
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
    } else if (hex_value(text[i]) < 0) {
      return std::nullopt;
    } else {
      digits += text[i];
    }
  }
  return digits;
}

Checked require_canonical(std::string_view id) {
  auto canonical = canonical_workflow_operation_id(id);
  if (!canonical) return fail(std::move(canonical.error()));
  if (*canonical != id) {
    return fail(error("workflow_operation_id_invalid", "The Workflow operation identifier is not canonical."));
  }
  return {};
}

path operations_folder(const path& root) { return root / kOperationsFolderName; }
path operation_folder(const path& root, std::string_view id) { return operations_folder(root) / path(id); }

}  // namespace

bool same_binding(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b) {
  return a.recipe_id == b.recipe_id && a.recipe_revision == b.recipe_revision &&
         a.configuration_fingerprint == b.configuration_fingerprint && a.active_batch_id == b.active_batch_id;
}

bool same_position(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b) {
  return same_binding(a, b) && a.operation_id == b.operation_id && a.started_at_ms == b.started_at_ms &&
         a.output_folder == b.output_folder;
}

Expected<std::string> canonical_workflow_operation_id(std::string_view text) {
  const auto digits = uuid_digits(text::trim(text));
  if (!digits) return fail(id_not_uuid());
  std::string canonical;
  canonical.reserve(36);
  for (std::size_t i = 0; i < digits->size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) canonical += '-';
    const char c = (*digits)[i];
    canonical += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return canonical;
}

Checked write_workflow_operation_intent(FileSystem& fs, const path& root, const WorkflowOperationIntent& intent) {
  if (auto canonical = require_canonical(intent.operation_id); !canonical) return canonical;
  const path folder = operation_folder(root, intent.operation_id);
  if (auto made = durable::ensure_directory_durable(fs, folder, kOperationFolderKind); !made) return made;
  return file_exports::write_json_atomic(fs, folder / kIntentFileName, intent, kIntentKind);
}

Checked remove_workflow_operation_intent(FileSystem& fs, const path& root, std::string_view id) {
  if (auto canonical = require_canonical(id); !canonical) return canonical;
  const path folder = operation_folder(root, id);
  if (auto status = fs.lstat(folder); !status) {
    if (status.error().not_found()) return {};
    return fail(state_unreadable(folder, status.error()));
  }
  return durable::remove_directory_all_durable(fs, folder, kOperationFolderKind);
}

}  // namespace orvanel::workflow_operation
