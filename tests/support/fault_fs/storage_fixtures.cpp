/*
 * Builds predictable images, JPEGs and reference records for storage tests and writes them to
 * disk. The gradient feeds the encoder, and the mean difference later tells whether a stored JPEG
 * still shows that gradient despite lossy compression. Reference records take their paths from the
 * id and their hash from the raw bytes, so the files written from a record agree with it.
 */
#include "storage_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "fault_file_system.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/sha256.hpp"

namespace orvanel::test {

bool only_inspects(const TracedCall& call) {
  switch (call.primitive) {
    case Primitive::stat:
    case Primitive::lstat:
    case Primitive::entry_type:
    case Primitive::realpath:
    case Primitive::birth_time: return true;
    default: return false;
  }
}

// Channel values wrap modulo 256: with seed 10, red is 10 at x = 0 and 250 at x = 60, then 2 at x
// = 62.
RgbImage gradient_image(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  // Widening before the multiplication keeps the byte count from overflowing 32 bits.
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3u)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &image.pixels[(std::size_t{y} * width + x) * 3u];
      pixel[0] = static_cast<std::uint8_t>(x * 4u + seed);
      pixel[1] = static_cast<std::uint8_t>(y * 4u);
      pixel[2] = static_cast<std::uint8_t>(seed * 3u);
    }
  }
  return image;
}

std::vector<std::uint8_t> gradient_jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  auto encoded = jpeg::encode(gradient_image(width, height, seed), 88);
  if (!encoded) throw std::runtime_error(encoded.error().message);
  return *encoded;
}

double jpeg_mean_difference(std::span<const std::uint8_t> jpeg, const RgbImage& expected) {
  auto decoded = jpeg::decode_rgb(jpeg);
  // Infinity makes any "below this limit" check fail, so callers need no separate test for a
  // broken or wrongly sized JPEG.
  if (!decoded || decoded->width != expected.width || decoded->height != expected.height ||
      decoded->pixels.size() != expected.pixels.size()) {
    return std::numeric_limits<double>::infinity();
  }
  double sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    // Pixels are interleaved RGB, so i % 3 is the channel. Over 10 pixels, sums of 30, 0 and 60
    // give means of 3, 0 and 6, and the result is 6.
    sums[i % 3] += std::abs(int{decoded->pixels[i]} - int{expected.pixels[i]});
  }
  const double pixels = static_cast<double>(expected.pixels.size() / 3);
  double worst = 0;
  // An image without pixels compares as 0 instead of dividing by zero.
  for (const double sum : sums) worst = std::max(worst, pixels == 0 ? 0.0 : sum / pixels);
  return worst;
}

std::string sha256_of(std::span<const std::uint8_t> bytes) { return digest::sha256_hex(bytes).value(); }
std::string sha256_of(std::string_view text) { return digest::sha256_hex(text).value(); }

void write_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  write_text(file, bytes_text(bytes));
}

std::string bytes_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Only fills in the record; nothing is written to disk. The paths are relative to the references
// root.
ReferenceAsset reference_for(std::string_view id, std::span<const std::uint8_t> raw, Size size) {
  ReferenceAsset asset;
  asset.id = std::string(id);
  asset.created_at_ms = 5;
  asset.frame_size = size;
  asset.raw_image_relative_path = asset.id + "/reference_raw.jpg";
  asset.annotated_image_relative_path = asset.id + "/reference_annotated.jpg";
  asset.metadata_relative_path = asset.id + "/reference_meta.json";
  asset.raw_image_sha256 = sha256_of(raw);
  return asset;
}

ReferenceAsset store_global_reference(const std::filesystem::path& references_root, std::string_view id,
                                      std::span<const std::uint8_t> raw, Size size) {
  const ReferenceAsset asset = reference_for(id, raw, size);
  // write_text creates the id folder along the way, so the root need not exist beforehand.
  write_bytes(references_root / asset.raw_image_relative_path, raw);
  write_text(references_root / *asset.annotated_image_relative_path, "annotated " + asset.id);
  write_text(references_root / *asset.metadata_relative_path, "meta " + asset.id);
  return asset;
}

}  // namespace orvanel::test
