#pragma once

// Small documents and references on disk for the storage tests.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/application/rgb_image.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel::test {

struct TracedCall;

// A call that only looks at the disk (stat, lstat, an entry's type,
// realpath): the storage reads its failure as "not there" or "cannot be
// inspected", so the error that follows names another step.
bool only_inspects(const TracedCall& call);

// A gradient image whose pixels depend on `seed`.
RgbImage gradient_image(std::uint32_t width, std::uint32_t height, std::uint8_t seed);
// The gradient as a JPEG at quality 88.
std::vector<std::uint8_t> gradient_jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t seed);
// The largest of the three per-channel mean absolute differences between the
// decoded JPEG and the image; infinity when it does not decode to that size.
double jpeg_mean_difference(std::span<const std::uint8_t> jpeg, const RgbImage& expected);
std::string sha256_of(std::span<const std::uint8_t> bytes);
std::string sha256_of(std::string_view text);

void write_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
std::string bytes_text(std::span<const std::uint8_t> bytes);

// A reference record of the usual shape ("{id}/reference_raw.jpg", …) for
// the raw bytes.
ReferenceAsset reference_for(std::string_view id, std::span<const std::uint8_t> raw, Size size);
// Writes the reference's three global files under `references_root` (the
// annotated and metadata files hold short marker texts) and returns it.
ReferenceAsset store_global_reference(const std::filesystem::path& references_root, std::string_view id,
                                      std::span<const std::uint8_t> raw, Size size);

}  // namespace orvanel::test
