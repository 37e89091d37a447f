/*
 * Encodes an RGB image as JPEG with libjpeg and writes it to an open descriptor. write_jpeg sets
 * up the callbacks and owns the structs, and run feeds rows to the encoder, whose output collects
 * in the Destination buffer and goes out each time that fills. Encoder errors and failed writes
 * midway jump back to run, while a failure in the last write is only recorded in `failed`. The
 * descriptor is left open, and a failed call may leave part of a JPEG behind.
 */
#include "media/jpeg_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace tavrin_host::media {
namespace {

constexpr std::size_t kBufferSize = 8192;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void on_message(j_common_ptr, int) {}

struct Destination {
  jpeg_destination_mgr base;
  int fd;
  bool failed;
  JOCTET buffer[kBufferSize];
};

bool write_all(int fd, const JOCTET* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this a write that makes no progress would loop for ever.
    if (done == 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = kBufferSize;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // The library calls this with the buffer full, and its contract is to write all of it whatever
  // `free_in_buffer` says.
  if (!write_all(dest->fd, dest->buffer, kBufferSize)) {
    dest->failed = true;
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = kBufferSize;
  return TRUE;
}

// Called from jpeg_finish_compress to write what is left: with 5000 bytes free, the first 3192. It
// sets the flag without raising an error, so run has to test it at the end.
void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!write_all(dest->fd, dest->buffer, kBufferSize - dest->base.free_in_buffer)) dest->failed = true;
}

// Only plain C data lives in this frame across setjmp, so a jump out of the library skips no destructor.
bool run(jpeg_compress_struct* cinfo, ErrorManager* err, Destination* dest, const RgbImage* image, int quality) {
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_compress(cinfo);
  cinfo->dest = &dest->base;
  cinfo->image_width = image->width;
  cinfo->image_height = image->height;
  cinfo->input_components = 3;
  // jpeg_set_defaults reads the input colour space and sets up the components, so this comes
  // before it and the sampling loop after it.
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  // TRUE caps table values at 255, which baseline JPEG requires even at low quality.
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->optimize_coding = FALSE;
  cinfo->write_JFIF_header = TRUE;
  // Unit 0 makes the densities a plain ratio, here square pixels.
  cinfo->density_unit = 0;
  cinfo->X_density = 1;
  cinfo->Y_density = 1;
  for (int c = 0; c < cinfo->num_components; ++c) {
    // The default halves the colour components in both directions; 1×1 keeps them at full
    // resolution.
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    // The library takes non-const rows but only reads them. `pixels` must hold height rows of
    // width × 3 bytes without padding. The write call advances `next_scanline`.
    JSAMPROW row = const_cast<JSAMPLE*>(image->pixels.data() + stride * cinfo->next_scanline);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return !dest->failed;
}

}  // namespace

bool write_jpeg(int fd, const RgbImage& image, int quality) {
  if (image.width == 0 || image.height == 0) return false;
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  auto dest = std::make_unique<Destination>();
  dest->base.init_destination = init_destination;
  dest->base.empty_output_buffer = empty_output_buffer;
  dest->base.term_destination = term_destination;
  dest->fd = fd;
  dest->failed = false;
  const bool ok = run(&cinfo, &err, dest.get(), &image, quality);
  // Reached after success and after a jump alike, because run returns normally in both cases.
  jpeg_destroy_compress(&cinfo);
  return ok;
}

}  // namespace tavrin_host::media
