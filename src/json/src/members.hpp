#pragma once

#include <cstddef>
#include <string_view>

#include "orvanel/json/value.hpp"

namespace orvanel::json {

// The members of a value tree object: moved out of [first, last) into `out`
// (empty) in ascending byte order of their keys, one member per key: a
// repeated key keeps the last value given for it.
void sorted_members(Member* first, Member* last, Object& out);

// A key that becomes the String of a member where the member is built:
// `members.emplace_back(KeyText{key})` makes no temporary string. (It refers
// to the key rather than copying it: the reader has just stored the key's
// two words, and a copy read back as one wider load would wait for them.)
struct KeyText {
  const std::string_view& text;
  operator String() const { return String(text.data(), text.size()); }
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
