/*
 * Decodes a JPEG by driving libjpeg over a FileReader and passing finished rows to a RowSink.
 * decode_jpeg wires up the callbacks and owns everything that needs cleaning up; run does the
 * decoding and is where a library error lands by longjmp. Input is pulled through
 * fill_input_buffer, and a dry source raises a warning that on_message turns into the `truncated`
 * flag. run checks that flag after the header and after each row, so a Failed result can follow
 * rows the sink has already taken.
 */
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "media/decode_formats.hpp"

namespace tavrin_host::media::detail {
namespace {

// The library hands the callbacks a pointer to `base`, which they cast back to the whole struct,
// so `base` must stay the first member. The same holds for Source.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool truncated;
};

// libjpeg requires that error_exit does not return. The jump lands in run, which must still be on
// the stack.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  // A source that ran dry is padded by the library; a padded picture is no picture.
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

struct Source {
  jpeg_source_mgr base;
  FileReader* file;
};

void init_source(j_decompress_ptr) {}

// Lends the reader's own buffer without copying, which works because the library asks again only
// once the last piece is used up. An I/O error also gives an empty piece and so ends as a
// truncated picture. It never returns FALSE, so the decoder never suspends.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  const auto [data, size] = src->file->next_piece();
  if (size == 0) {
    // The library's own end-of-file answer: a fake EOI marker, reported as a warning.
    static const JOCTET kEoi[] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->base.next_input_byte = kEoi;
    src->base.bytes_in_buffer = sizeof kEoi;
    return TRUE;
  }
  src->base.next_input_byte = data;
  src->base.bytes_in_buffer = size;
  return TRUE;
}

// A skip may span several pieces: with 3000 bytes buffered and a count of 10000, it takes 3000,
// refills, then takes 7000 of the next 8192. Past the end each refill still yields the two marker
// bytes, so the loop finishes.
void skip_input_data(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  while (count > 0) {
    if (src->base.bytes_in_buffer == 0) fill_input_buffer(cinfo);
    const auto take = std::min<std::size_t>(static_cast<std::size_t>(count), src->base.bytes_in_buffer);
    src->base.next_input_byte += take;
    src->base.bytes_in_buffer -= take;
    count -= static_cast<long>(take);
  }
}

void term_source(j_decompress_ptr) {}

Orientation orientation_of(j_decompress_ptr cinfo) {
  static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    // APP1 also carries other data such as XMP, so the marker number alone is not enough. The
    // length test keeps the comparison below inside the marker.
    if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExif) continue;
    const std::span<const std::uint8_t> data(m->data, m->data_length);
    if (std::equal(std::begin(kExif), std::end(kExif), data.begin())) return exif_orientation(data);
  }
  return Orientation::Upright;
}

// Adobe CMYK is stored inverted: 255 means no ink.
void cmyk_to_rgb(const JSAMPLE* in, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
    // The fourth sample scales the other three, with 127 added to round: 200 with k = 128 gives
    // 25727 / 255 = 100. k = 0 gives black, k = 255 leaves the colour unchanged.
    const unsigned k = in[3];
    out[0] = static_cast<std::uint8_t>((in[0] * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((in[1] * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((in[2] * k + 127) / 255);
  }
}

// Only plain C data lives in this frame across setjmp, so a jump out of the library skips no destructor.
DecodeResult run(jpeg_decompress_struct* cinfo, ErrorManager* err, Source* src, RowSink* sink, std::uint64_t limit,
                 std::vector<JSAMPLE>* row, std::vector<std::uint8_t>* rgb) {
  if (setjmp(err->jump) != 0) return DecodeResult::Failed;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(limit);
  // Creating the decompressor clears the struct except for a few fields such as `err`, so the
  // source can be attached only now. Markers must be requested before the header is read, or the
  // EXIF block is dropped.
  cinfo->src = &src->base;
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);

  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  // The header read picks a default output space, so the override belongs between it and
  // jpeg_start_decompress. YCCK is converted to CMYK by the library and to RGB here.
  cinfo->out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const unsigned decoded_channels = cmyk ? 4 : grey ? 1 : 3;
  // CMYK counts four bytes per pixel here, as the library decodes it, although the sink is told
  // three channels.
  if (!fits_limit(cinfo->image_width, cinfo->image_height, decoded_channels, limit)) return DecodeResult::Failed;
  if (err->truncated) return DecodeResult::Failed;

  ImageInfo info;
  info.width = cinfo->image_width;
  info.height = cinfo->image_height;
  info.channels = grey ? 1 : 3;
  info.orientation = orientation_of(cinfo);
  if (!sink->start(info)) return DecodeResult::Stopped;

  jpeg_start_decompress(cinfo);
  row->resize(static_cast<std::size_t>(cinfo->output_width) * cinfo->output_components);
  if (cmyk) rgb->resize(static_cast<std::size_t>(cinfo->output_width) * 3);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[1] = {row->data()};
    // The row that hit the end of the file is partly padding, so it is dropped before it reaches
    // the sink.
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1 || err->truncated) return DecodeResult::Failed;
    if (cmyk) {
      cmyk_to_rgb(row->data(), rgb->data(), cinfo->output_width);
      sink->row(rgb->data());
    } else {
      sink->row(row->data());
    }
  }
  return DecodeResult::Done;
}

}  // namespace

DecodeResult decode_jpeg(FileReader& file, RowSink& sink, std::uint64_t limit) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  // jpeg_std_error fills in the whole table, so the two replacements must follow it.
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  err.truncated = false;
  Source src{};
  src.base.init_source = init_source;
  src.base.fill_input_buffer = fill_input_buffer;
  src.base.skip_input_data = skip_input_data;
  src.base.resync_to_restart = jpeg_resync_to_restart;
  src.base.term_source = term_source;
  src.file = &file;
  // Runs on each way out of run. The zeroed `cinfo` lets the destroy call work even when creation
  // itself failed.
  struct Destroy {
    jpeg_decompress_struct* cinfo;
    ~Destroy() { jpeg_destroy_decompress(cinfo); }
  } destroy{&cinfo};
  std::vector<JSAMPLE> row;
  std::vector<std::uint8_t> rgb;
  return run(&cinfo, &err, &src, &sink, limit, &row, &rgb);
}

}  // namespace tavrin_host::media::detail
