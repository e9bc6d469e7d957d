#pragma once

#include <cstddef>
#include <string_view>

#include "orvanel/json/value.hpp"

namespace orvanel::json {

// The members of a value tree object: moved out of [first, last) into
// ascending byte order of their keys, one member per key: a repeated key
// keeps the last value given for it.
Object sorted_members(Member* first, Member* last);

// A key that becomes the String of a member where the member is built:
// `members.emplace_back(KeyText{key})` makes no temporary string.
struct KeyText {
  std::string_view text;
  operator String() const { return String(text); }
};

namespace node_storage {

// While one is open on a thread, the allocations freed on that thread are
// counted and handed back to their blocks in one step for each run of
// allocations from the same blocks, rather than one by one; all of them are
// handed back when the outermost one closes.
class ReleaseBatch {
 public:
  ReleaseBatch() noexcept;
  ~ReleaseBatch();
  ReleaseBatch(const ReleaseBatch&) = delete;
  ReleaseBatch& operator=(const ReleaseBatch&) = delete;

 private:
  bool outermost_;
};

}  // namespace node_storage

}  // namespace orvanel::json
