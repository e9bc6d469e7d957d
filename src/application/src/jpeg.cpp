#include "orvanel/application/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <jpeglib.h>
#include <jerror.h>

namespace orvanel::jpeg {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours keeps the codec's text and jumps back to the call that set the jump
// buffer, so the process is never ended. Warnings are neither printed nor
// fatal (camera streams often carry harmless extra bytes).
struct ErrorManager {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  char text[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void error_exit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->text);
  std::longjmp(manager->jump, 1);
}

void output_nothing(j_common_ptr) {}

void install(ErrorManager& manager) {
  jpeg_std_error(&manager.base);
  manager.base.error_exit = error_exit;
  manager.base.output_message = output_nothing;
}

// The largest buffer an image may ask for: beyond it the header is treated as
// a decode failure, before any allocation.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 32;

std::uint8_t scale(unsigned value, unsigned by) { return static_cast<std::uint8_t>((value * by + 127u) / 255u); }

// Adobe writes CMYK (and YCCK) JPEGs with inverted ink values, which is what
// libjpeg hands back for them; other CMYK JPEGs store plain ink values.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned c = cmyk[i * 4], m = cmyk[i * 4 + 1], y = cmyk[i * 4 + 2], k = cmyk[i * 4 + 3];
    if (!inverted) {
      c = 255u - c;
      m = 255u - m;
      y = 255u - y;
      k = 255u - k;
    }
    rgb[i * 3] = scale(c, k);
    rgb[i * 3 + 1] = scale(m, k);
    rgb[i * 3 + 2] = scale(y, k);
  }
}

// A destination that writes straight into the result vector, so that the
// bytes are neither copied when the buffer grows nor once more at the end.
struct VectorDestination {
  jpeg_destination_mgr base{};
  std::vector<std::uint8_t>* bytes = nullptr;
  std::size_t initial = 0;
};

// Resizes the vector; false when there is no memory for it.
bool grow(VectorDestination& d, std::size_t size) {
  try {
    d.bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void start_destination(j_compress_ptr info) {
  auto& d = *reinterpret_cast<VectorDestination*>(info->dest);
  if (!grow(d, d.initial)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  d.base.next_output_byte = d.bytes->data();
  d.base.free_in_buffer = d.bytes->size();
}

// Called when the whole buffer is written: the next half is the room.
boolean grow_destination(j_compress_ptr info) {
  auto& d = *reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = d.bytes->size();
  if (!grow(d, used * 2)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  d.base.next_output_byte = d.bytes->data() + used;
  d.base.free_in_buffer = d.bytes->size() - used;
  return TRUE;
}

void end_destination(j_compress_ptr info) {
  auto& d = *reinterpret_cast<VectorDestination*>(info->dest);
  d.bytes->resize(d.bytes->size() - d.base.free_in_buffer);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode(const RgbImage& image, int quality) {
  const std::uint64_t expected_size = std::uint64_t{image.width} * image.height * 3u;
  if (image.pixels.size() != expected_size) {
    return std::unexpected(CodecError{"Image buffer of " + std::to_string(image.pixels.size()) +
                                      " bytes does not hold " + std::to_string(image.width) + " x " +
                                      std::to_string(image.height) + " RGB pixels"});
  }
  const auto rows = [](void* context, std::uint32_t first, std::uint32_t) -> const std::uint8_t* {
    const auto* image = static_cast<const RgbImage*>(context);
    return image->pixels.data() + std::size_t{image->width} * 3u * first;
  };
  return encode_rows(image.width, image.height, quality, rows, const_cast<RgbImage*>(&image));
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_rows(std::uint32_t width, std::uint32_t height,
                                                                 int quality, RowSource source, void* context) {
  // Declared before the jump point: nothing with a destructor is skipped.
  std::vector<std::uint8_t> result;
  VectorDestination destination;
  destination.bytes = &result;
  // About a camera frame's size at q85 (a fifth of a byte a pixel), from
  // where the vector doubles.
  destination.initial = std::max<std::size_t>(4096, std::size_t{width} * height / 5);
  destination.base.init_destination = start_destination;
  destination.base.empty_output_buffer = grow_destination;
  destination.base.term_destination = end_destination;
  jpeg_compress_struct info{};
  ErrorManager manager;
  install(manager);
  info.err = &manager.base;
  if (setjmp(manager.jump) != 0) {
    jpeg_destroy_compress(&info);
    return std::unexpected(CodecError{manager.text});
  }
  jpeg_create_compress(&info);
  info.dest = &destination.base;
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.write_JFIF_header = TRUE;
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * 3u;
  // One row of MCUs at a time (16 rows at 4:2:0).
  constexpr std::uint32_t kGroup = 16;
  JSAMPROW rows[kGroup];
  while (info.next_scanline < info.image_height) {
    const std::uint32_t first = info.next_scanline;
    const std::uint32_t count = std::min(kGroup, info.image_height - first);
    auto* start = const_cast<JSAMPLE*>(source(context, first, count));
    for (std::uint32_t i = 0; i < count; ++i) rows[i] = start + stride * i;
    std::uint32_t done = 0;
    while (done < count) done += jpeg_write_scanlines(&info, rows + done, count - done);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return result;
}

std::expected<RgbImage, CodecError> decode_rgb(std::span<const std::uint8_t> bytes) {
  RgbImage image;
  std::vector<std::uint8_t> cmyk_row;
  jpeg_decompress_struct info{};
  ErrorManager manager;
  install(manager);
  info.err = &manager.base;
  if (setjmp(manager.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(CodecError{manager.text});
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&info);
  const std::uint64_t size = std::uint64_t{info.output_width} * info.output_height * 3u;
  if (size > kMaxDecodedBytes) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(CodecError{"Image of " + std::to_string(info.output_width) + " x " +
                                      std::to_string(info.output_height) + " pixels is too large to decode"});
  }
  try {
    image.pixels.resize(static_cast<std::size_t>(size));
    if (cmyk) cmyk_row.resize(std::size_t{info.output_width} * 4u);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(CodecError{"Not enough memory to decode the image"});
  }
  image.width = info.output_width;
  image.height = info.output_height;
  const bool inverted = info.saw_Adobe_marker != 0;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t{image.width} * 3u;
  while (info.output_scanline < info.output_height) {
    std::uint8_t* target = image.pixels.data() + stride * info.output_scanline;
    JSAMPLE* row = cmyk ? cmyk_row.data() : target;
    jpeg_read_scanlines(&info, &row, 1);
    if (cmyk) cmyk_to_rgb(cmyk_row.data(), target, image.width, inverted);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

std::expected<Size, CodecError> read_size(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct info{};
  ErrorManager manager;
  install(manager);
  info.err = &manager.base;
  if (setjmp(manager.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(CodecError{manager.text});
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const Size size{info.image_width, info.image_height};
  jpeg_destroy_decompress(&info);
  return size;
}

}  // namespace orvanel::jpeg
