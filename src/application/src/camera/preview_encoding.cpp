/*
 * Compresses a packed RGB buffer to a JPEG in memory with libjpeg and returns its fatal errors as
 * text. libjpeg reports such an error through a callback that must not return, so `on_error` saves
 * the message and jumps back into `encode`, which cleans up and reports failure. The caller owns
 * the output buffer throughout.
 */
#include "orvanel/application/camera/preview_encoding.hpp"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvanel::camera {
namespace {

// `base` must stay the first member: `on_error` gets a pointer to it and casts that to the whole
// struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->text);
  std::longjmp(manager->jump, 1);
}

// Keeps libjpeg's messages off stderr, where its default handler prints them.
void no_output(j_common_ptr) {}

// Plain C state only between setjmp and longjmp.
bool encode(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality, unsigned char** out,
            unsigned long* out_size, ErrorManager* errors) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = on_error;
  errors->base.output_message = no_output;
  errors->text[0] = '\0';
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{info.next_scanline} * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(std::span<const std::uint8_t> rgb,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          int quality) {
  // `encode` computes row addresses from the dimensions alone, so a shorter buffer would be read
  // past its end.
  if (rgb.size() != std::size_t{width} * height * 3) return std::unexpected(std::string("RGB buffer size mismatch"));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  ErrorManager errors{};
  const bool ok = encode(rgb.data(), width, height, quality, &out, &out_size, &errors);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(out, out + out_size);
  // Runs on both paths; `out` is still null if the failure came before a buffer was allocated,
  // which `free` accepts.
  std::free(out);
  if (!ok) return std::unexpected(std::string(errors.text));
  return bytes;
}

}  // namespace orvanel::camera
