#pragma once

// What the document services share: the id rule for Projects, Recipes and
// references, and the sources of new ids and of the current time, which
// tests replace.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvanel {

// 1 to 96 bytes, each an ASCII letter, a digit, "-" or "_". Checked before
// any path is built from an id.
bool is_valid_document_id(std::string_view id);

// 32 lower-case hex digits of a fresh random UUID.
using IdSource = std::function<std::string()>;
// Milliseconds since the Unix epoch.
using WallClock = std::function<std::uint64_t()>;

IdSource random_id_source();
WallClock system_wall_clock();

}  // namespace orvanel
