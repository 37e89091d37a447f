/*
 * Decodes a PNG with libpng, reading through a FileReader and passing rows to a RowSink.
 * decode_png creates and owns the library structs and the buffers, while run holds the setjmp
 * point to which errors and short reads jump back. run reads the header, sets up conversions to
 * whole 8-bit or 16-bit samples, checks the size and starts the sink. Plain pictures then stream
 * one row at a time; interlaced ones are decoded in full before their first row is sent.
 */
#include <csetjmp>
#include <vector>

#include <png.h>

#include "media/decode_formats.hpp"

namespace tavrin_host::media::detail {
namespace {

constexpr png_uint_32 kNoSideLimit = 0x7fffffff;

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void read_data(png_structp png, png_bytep into, png_size_t n) {
  auto* file = static_cast<FileReader*>(png_get_io_ptr(png));
  // libpng expects exactly `n` bytes or an error. png_error does not return; it goes through
  // on_error to the setjmp in run.
  if (file->read(into, n) != n) png_error(png, "file ends early");
}

// Needs png_read_info to have run. The EXIF bytes belong to `info` and are only borrowed here.
Orientation orientation_of(png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) return Orientation::Upright;
  return exif_orientation(std::span<const std::uint8_t>(exif, size));
}

// Only plain C data lives in this frame across setjmp, so a jump out of the library skips no destructor.
DecodeResult run(png_structp png, png_infop info, RowSink* sink, std::uint64_t limit, std::vector<png_byte>* pixels,
                 std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return DecodeResult::Failed;
  // libpng has its own default cap on each side. It is raised so that fits_limit alone decides by
  // total size, and a long, narrow picture can pass.
  png_set_user_limits(png, kNoSideLimit, kNoSideLimit);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(limit));
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // These requests must sit between png_read_info and png_read_update_info. Together they leave no
  // palette indices or packed samples: a 4-bit palette picture with a tRNS chunk comes out as
  // 8-bit RGBA, and a 1-bit grey row of 9 pixels grows from 2 bytes to 9.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // The sink takes 16-bit samples in host order; PNG stores them big-endian.
  if (bit_depth == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) png_set_swap(png);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // Asked again after the update, because the conversions change both values. At the default limit
  // a 10000×10000 RGBA picture passes with 8-bit samples (400,000,000 bytes) but fails with 16-bit
  // ones (800,000,000).
  const unsigned channels = png_get_channels(png, info);
  const unsigned sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  if (!fits_limit(width, height, channels * sample_bytes, limit)) return DecodeResult::Failed;

  ImageInfo image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.sample = sample_bytes == 2 ? SampleType::U16 : SampleType::U8;
  image.orientation = orientation_of(png, info);
  if (!sink->start(image)) return DecodeResult::Stopped;

  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (!interlaced) {
    pixels->resize(row_bytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, pixels->data(), nullptr);
      sink->row(pixels->data());
    }
    return DecodeResult::Done;
  }
  // Interlaced rows arrive in passes, so the picture is held whole (within the limit).
  pixels->resize(row_bytes * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels->data() + row_bytes * y;
  // An error in any pass jumps out here, so a damaged interlaced file fails before the sink gets a
  // row.
  png_read_image(png, rows->data());
  for (png_uint_32 y = 0; y < height; ++y) sink->row((*rows)[y]);
  return DecodeResult::Done;
}

}  // namespace

DecodeResult decode_png(FileReader& file, RowSink& sink, std::uint64_t limit) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (png == nullptr) return DecodeResult::Failed;
  png_infop info = png_create_info_struct(png);
  // Holds the addresses of both pointers, as the destroy call wants them. It is set up before
  // `info` is tested, so a failed info allocation still frees `png`.
  struct Destroy {
    png_structp* png;
    png_infop* info;
    ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
  } destroy{&png, &info};
  if (info == nullptr) return DecodeResult::Failed;
  png_set_read_fn(png, &file, read_data);
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  return run(png, info, &sink, limit, &pixels, &rows);
}

}  // namespace tavrin_host::media::detail
