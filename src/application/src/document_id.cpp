/*
 * Checks document ids and supplies random ids and wall-clock time as callables.
 */
#include "orvanel/application/document_id.hpp"

#include "orvanel/application/clock.hpp"
#include "orvanel/application/uuid.hpp"

namespace orvanel {

bool is_valid_document_id(std::string_view id) {
  // Length is 1 to 96 bytes; the ASCII-only test below rejects "a.b" and "a/b" whatever the
  // locale.
  if (id.empty() || id.size() > 96) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

IdSource random_id_source() {
  return [] { return Uuid::random_v4().hex(); };
}

WallClock system_wall_clock() {
  return [] { return unix_time_ms(); };
}

}  // namespace orvanel
