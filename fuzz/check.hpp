#pragma once

// Properties the fuzz targets check on every input. A property that does not
// hold ends the process through fail(), which prints the input as hex and
// aborts: libFuzzer keeps the input as a crash and the replay driver stops
// with it. Nothing here catches an error or lets a failed round trip pass.
//
// Round trips compare written bytes, not records with ==: == would let a
// -0.0 read back as 0.0 pass and would never hold for a NaN, while the
// written text tells every such difference apart.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "orvanel/json/mapping.hpp"

namespace orvanel::fuzz {

// One input as a check sees it: which kind it was read as, and its bytes.
struct Input {
  std::string_view kind;
  std::string_view bytes;
};

[[noreturn]] void fail(const Input& in, std::string_view what, std::string_view detail);

// An open file reading the bytes (nothing on disk), or nullptr when the C
// library refuses; the caller closes it.
std::FILE* open_bytes(std::string_view bytes);

template <class T>
std::string written(const T& record) {
  return json::testing::compact_text(record);
}

template <class R>
std::string outcome(const R& r) {
  return r ? "read: " + written(*r) : "error: " + r.error().message;
}

// Two reads that must agree: both read the same record (as written bytes), or
// both fail with the same text.
template <class R>
void same_outcome(const Input& in, std::string_view what, const R& a, const R& b) {
  const std::string first = outcome(a);
  const std::string second = outcome(b);
  if (first != second) fail(in, what, first + "\n" + second);
}

// A record read from the input, written compactly and pretty, must read back
// on the same path as the same record.
template <class T, class Read>
void round_trip(const Input& in, const T& record, Read read) {
  const std::string compact = written(record);
  for (const std::string& text : {compact, json::testing::pretty_text(record)}) {
    auto again = read(text);
    if (!again) fail(in, "the written record does not read again", text + "\n" + again.error().message);
    if (written(*again) != compact) fail(in, "the written record reads as another record", compact + "\n" + written(*again));
    if constexpr (std::equality_comparable<T>) {
      if (!(*again == record)) fail(in, "the record read again is not equal to the one written", compact);
    }
  }
}

template <class T>
json::Result<T> read_tree_text(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return json::read_tree<T>(*tree);
}

// Reads the input as T on every path T offers: a value tree borrowed
// (command arguments) and owned (stored documents), the streaming reader over
// bytes and over a file. Paths that must agree are compared, and every
// success goes through the round trip on its own path.
template <class T>
void check_record(const Input& in) {
  constexpr bool tree = json::offers<T>(json::kReadTree);
  constexpr bool stream = json::offers<T>(json::kReadStream);
  static_assert(tree || stream, "a fuzzed record needs a reader");

  std::string tree_outcome;
  if constexpr (tree) {
    auto parsed = json::parse(in.bytes);
    if (!parsed) {
      tree_outcome = "not JSON";
    } else {
      auto borrowed = json::read_tree<T>(*parsed);
      auto owned = json::read_tree<T>(std::move(*parsed));
      same_outcome(in, "a borrowed and an owned value tree read differently", borrowed, owned);
      tree_outcome = outcome(borrowed);
      if (borrowed) round_trip(in, *borrowed, read_tree_text<T>);
    }
  }
  if constexpr (stream) {
    auto from_bytes = json::read_stream<T>(in.bytes);
    if (std::FILE* f = open_bytes(in.bytes)) {
      auto from_file = json::read_stream<T>(f);
      std::fclose(f);
      same_outcome(in, "the streaming reader reads bytes and a file differently", from_bytes, from_file);
    }
    if (from_bytes) {
      round_trip(in, *from_bytes, [](std::string_view text) { return json::read_stream<T>(text); });
      // The streaming reader is the stricter one (no repeated keys, no
      // surplus elements): what it reads, a value tree reads the same.
      if constexpr (tree) {
        if (tree_outcome != outcome(from_bytes)) {
          fail(in, "the value tree reads what the streaming reader reads differently",
               tree_outcome + "\n" + outcome(from_bytes));
        }
      }
    }
  }
}

// Targets over many record types take the first input byte as the index of
// the record type and the rest as the document. Entries are only ever
// appended, so a kept regression input keeps meaning the same type; a first
// byte past the table is no input.
struct Entry {
  std::string_view name;
  void (*check)(const Input&);
};

int dispatch(std::span<const Entry> entries, const std::uint8_t* data, std::size_t size);

}  // namespace orvanel::fuzz

// One table entry: the record type T read on every path it offers.
#define ORV_FUZZ_RECORD(...) \
  ::orvanel::fuzz::Entry { #__VA_ARGS__, &::orvanel::fuzz::check_record<__VA_ARGS__> }

// Defines the libFuzzer entry point over a table of entries, and the number
// of entries for the replay driver (which seeds every entry with a document).
#define ORV_FUZZ_DISPATCH(table)                                                              \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {         \
    return ::orvanel::fuzz::dispatch(table, data, size);                                      \
  }                                                                                           \
  extern "C" std::size_t orvanel_fuzz_kinds() { return std::size(table); }
