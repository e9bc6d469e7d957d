/*
 * Answers requests from a table of Brotli-compressed assets. serve() strips the target down to its
 * path, lets find() choose an entry and decompress() unpack it, then takes the entry's own content
 * type or, if that is empty, one derived from its path. The functions keep no state, so an asset
 * is unpacked anew for each request.
 */
#include "orvanel/app/assets.hpp"

#include <brotli/decode.h>

#include <memory>
#include <string>

namespace orvanel::assets {

// Cuts at whichever mark comes first: "/a?b#c" gives "/a".
std::string_view request_path(std::string_view target) {
  const std::size_t end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

std::string_view content_type_of(std::string_view path) {
  // The dot is sought in the last segment only, so "/v1.2/app" has no extension and gets the
  // binary type.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
  for (const Asset& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace

// "/docs" is tried as it stands, then as "/docs.html", "/docs/index.html" and "/index.html". An
// unknown path thus gets the start page, and null means that the table lacks it.
const Asset* find(std::span<const Asset> table, std::string_view path) {
  if (const Asset* a = exact(table, path)) return a;
  const std::string p(path);
  if (const Asset* a = exact(table, p + ".html")) return a;
  if (const Asset* a = exact(table, p + "/index.html")) return a;
  return exact(table, "/index.html");
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(std::string("the Brotli decoder could not be created"));
  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[1 << 14];
  for (;;) {
    // The output window is reset each round, while next_in and available_in carry the decoder's
    // progress onward.
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is saved before the result is examined, because the call that reports success can
    // also deliver the last bytes.
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::unexpected(std::string("bytes after the end of the Brotli stream"));
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was handed over at the start, so a wish for more means that the stream is
    // cut short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("truncated Brotli stream"));
    return std::unexpected(std::string("invalid Brotli stream: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::expected<Served, std::string> serve(std::span<const Asset> table, std::string_view target) {
  const Asset* asset = find(table, request_path(target));
  if (asset == nullptr) return std::unexpected(std::string("the asset table holds no /index.html"));
  auto bytes = decompress(asset->compressed);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view type = asset->content_type.empty() ? content_type_of(asset->path) : asset->content_type;
  return Served{asset->path, type, std::move(*bytes)};
}

}  // namespace orvanel::assets
