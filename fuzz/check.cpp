/*
 * Routes a fuzz input to the check its first byte selects, and ends the process with a hex dump
 * when a check reports a failure.
 */
#include "check.hpp"

#include <cstdlib>

namespace orvanel::fuzz {

void fail(const Input& in, std::string_view what, std::string_view detail) {
  // A string_view need not end in a null, so the length is passed through %.*s.
  std::fprintf(stderr, "\nfuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!in.kind.empty()) std::fprintf(stderr, "read as: %.*s\n", static_cast<int>(in.kind.size()), in.kind.data());
  std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fprintf(stderr, "document (%zu bytes, hex):\n", in.bytes.size());
  for (std::size_t i = 0; i < in.bytes.size(); ++i) {
    // Without the unsigned char step, a signed 0xff would print as ffffffff.
    std::fprintf(stderr, "%02x%c", static_cast<unsigned>(static_cast<unsigned char>(in.bytes[i])),
                 i % 32 == 31 || i + 1 == in.bytes.size() ? '\n' : ' ');
  }
  std::fflush(stderr);
  std::abort();
}

// The stream reads the caller's buffer in place, so the bytes must outlive it.
std::FILE* open_bytes(std::string_view bytes) {
  // fmemopen only reads in mode "r"; the cast does not lead to a write.
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

int dispatch(std::span<const Entry> entries, const std::uint8_t* data, std::size_t size) {
  // Size is tested before data[0] is read; with 20 entries, bytes 0 to 19 select one.
  if (size == 0 || data[0] >= entries.size()) return 0;
  const Entry& e = entries[data[0]];
  e.check(Input{e.name, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)});
  return 0;
}

}  // namespace orvanel::fuzz
