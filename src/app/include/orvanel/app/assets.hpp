#pragma once

// Serving the front end's files from the table built into the program: each
// file is stored compressed with Brotli and decoded when it is served.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::assets {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-<8>.js", ...
  std::span<const std::uint8_t> compressed;
  // As the packer recorded it; left empty, the path's extension decides.
  std::string_view content_type{};
};

struct Served {
  std::string_view path;  // the table's path that answered
  std::string_view content_type;
  std::vector<std::uint8_t> bytes;
};

// The path part of a request target: without its query and fragment.
std::string_view request_path(std::string_view target);

// The content type of a path's extension (HTML, CSS, JavaScript; anything
// else as bytes).
std::string_view content_type_of(std::string_view path);

// The asset a request path is answered with: the path, then the path with
// ".html", then with "/index.html", and finally "/index.html". Nullptr only
// when the table has no "/index.html" either.
const Asset* find(std::span<const Asset> table, std::string_view path);

// Brotli decoding of the stored bytes; the error text when they do not decode.
std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> compressed);

// The answer to a request target (query and fragment stripped, the fallback
// chain of `find`, the bytes decoded).
std::expected<Served, std::string> serve(std::span<const Asset> table, std::string_view target);

}  // namespace orvanel::assets
