/*
 * Builds JPEG, PNG, GIF and WebP pictures from a callback that gives the colour at x and y, and
 * writes them to a path. It can also decode a JPEG to packed RGB, load raw bytes and cut a file
 * short. The JPEG and PNG writers share one EXIF builder for the orientation tag. Nothing is kept
 * between calls, so the path is the link between writing a picture, damaging it and reading it
 * back.
 */
#pragma once

// Writers and a reader of small pictures for the media tests, on the same libraries the host uses.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace media_test {

namespace fs = std::filesystem;

// Sixteen-bit fields let one callback type serve 16-bit PNGs too. The 8-bit paths keep the low
// byte, so 256 would be written as 0.
struct Rgba {
  std::uint16_t r, g, b, a;  // 0..255, or 0..65535 for 16-bit PNGs
};
using PixelFn = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

// A TIFF block with only the orientation tag, after the "Exif\0\0" header, big-endian.
inline std::vector<std::uint8_t> exif_block(std::uint16_t orientation, bool with_header = true) {
  std::vector<std::uint8_t> b;
  b.reserve(32);
  // A JPEG APP1 segment needs this header to be recognised as EXIF; a PNG eXIf chunk starts at the
  // TIFF header itself.
  if (with_header) {
    for (const std::uint8_t c : {'E', 'x', 'i', 'f', '\0', '\0'}) b.push_back(c);
  }
  // MM selects big-endian, so the high byte goes first. A SHORT fills the left half of the
  // four-byte value field: orientation 6 becomes 0, 6, 0, 0.
  const std::uint8_t tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,  // header, IFD0 at 8
                               0, 1,                          // one entry
                               0x01, 0x12, 0, 3, 0, 0, 0, 1,  // orientation, SHORT, count 1
                               static_cast<std::uint8_t>(orientation >> 8), static_cast<std::uint8_t>(orientation), 0, 0,
                               0, 0, 0, 0};  // no next IFD
  for (const std::uint8_t c : tiff) b.push_back(c);
  return b;
}

// Setters return the same object, so calls can be chained on a temporary, as in
// JpegOptions{}.set_grey(true).set_quality(80).
struct JpegOptions {
  // Unset means no EXIF marker. A set value is written without a range check, so it can lie
  // outside the 1 to 8 that EXIF defines.
  std::optional<std::uint16_t> orientation;
  int quality = 95;
  bool grey = false;
  bool progressive = false;

  JpegOptions& set_orientation(std::optional<std::uint16_t> v) { orientation = v; return *this; }
  JpegOptions& set_grey(bool v) { grey = v; return *this; }
  JpegOptions& set_progressive(bool v) { progressive = v; return *this; }
  JpegOptions& set_quality(int v) { quality = v; return *this; }
};

// Passes libjpeg one row at a time, from the top. Width and height must be above zero: the handler
// from jpeg_std_error prints a fatal error and exits the process instead of throwing.
inline void write_jpeg_file(const fs::path& path, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                            const JpegOptions& options = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path.string());
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  // These two fields must be set before jpeg_set_defaults, which picks the file's colour space and
  // components from in_color_space.
  c.input_components = options.grey ? 1 : 3;
  c.in_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers between jpeg_start_compress and the first scanline, so this
  // block cannot move.
  if (options.orientation) {
    const auto exif = exif_block(*options.orientation);
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * c.input_components);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba p = px(x, y);
      if (options.grey) {
        row[x] = static_cast<JSAMPLE>(p.r);
      } else {
        row[x * 3] = static_cast<JSAMPLE>(p.r), row[x * 3 + 1] = static_cast<JSAMPLE>(p.g),
                row[x * 3 + 2] = static_cast<JSAMPLE>(p.b);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last buffered bytes to f, so it must come before the file is closed.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

struct PngOptions {
  int color_type = PNG_COLOR_TYPE_RGB;  // GRAY, GRAY_ALPHA, RGB, RGB_ALPHA, PALETTE
  int bit_depth = 8;
  bool interlace = false;
  std::optional<std::uint16_t> orientation;
  bool header_only = false;  // write the signature and IHDR, then stop

  PngOptions& set_color_type(int v) { color_type = v; return *this; }
  PngOptions& set_bit_depth(int v) { bit_depth = v; return *this; }
  PngOptions& set_interlace(bool v) { interlace = v; return *this; }
  PngOptions& set_orientation(std::optional<std::uint16_t> v) { orientation = v; return *this; }
  PngOptions& set_header_only(bool v) { header_only = v; return *this; }
};

// Fills the whole image in memory, then hands libpng a table of row pointers. Grey takes its value
// from r, palette takes its index from r, and grey with alpha takes r and a.
inline void write_png_file(const fs::path& path, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                           const PngOptions& o = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("png write failed");
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, o.bit_depth, o.color_type,
               o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (o.color_type == PNG_COLOR_TYPE_PALETTE) {
    // Index i maps to (i, 255 - i, i / 2), so 200 is (200, 55, 100). A table of 256 entries needs
    // a bit depth of 8.
    for (int i = 0; i < 256; ++i)
      palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  std::vector<std::uint8_t> exif;
  if (o.orientation) {
    exif = exif_block(*o.orientation, false);
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(png, info);
  // The chunks that precede the image data are already written, so a palette or orientation also
  // lands in such a file; px is not called.
  if (o.header_only) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  // Samples are stored below in host order, while PNG wants the high byte first. On a
  // little-endian host 0x1234 lies in memory as 34 12, and libpng swaps it while writing.
  if (o.bit_depth == 16) png_set_swap(png);
  const int channels = o.color_type == PNG_COLOR_TYPE_GRAY ? 1
                       : o.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : o.color_type == PNG_COLOR_TYPE_RGB ? 3
                       : o.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                   : 1;
  const std::size_t sample_bytes = o.bit_depth == 16 ? 2 : 1;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h * channels * sample_bytes);
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.data() + static_cast<std::size_t>(y) * w * channels * sample_bytes;
    rows[y] = row;
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba p = px(x, y);
      std::uint16_t v[4];
      if (channels == 1) v[0] = p.r;
      if (channels == 2) v[0] = p.r, v[1] = p.a;
      if (channels == 3) v[0] = p.r, v[1] = p.g, v[2] = p.b;
      if (channels == 4) v[0] = p.r, v[1] = p.g, v[2] = p.b, v[3] = p.a;
      for (int c = 0; c < channels; ++c) {
        if (sample_bytes == 2) {
          std::memcpy(row + (static_cast<std::size_t>(x) * channels + c) * 2, &v[c], 2);
        } else {
          row[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>(v[c]);
        }
      }
    }
  }
  // With interlacing on, this call runs the seven Adam7 passes itself, which is why the rows are
  // kept in memory until here.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A GIF whose palette maps index i to (i, 255 - i, 0); `px` gives the index in its r field.
inline void write_gif_file(const fs::path& path, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                           bool interlace = false, int transparent = -1, int frames = 1) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (!gif) throw std::runtime_error("cannot create gif");
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 0};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // Asks for GIF89a, the version with the extension that transparency needs. It must precede the
  // screen descriptor, with which the header is written.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
  for (int frame = 0; frame < frames; ++frame) {
    // A negative index means no transparent colour. The extension applies to the image that
    // follows it, so it is repeated for each frame.
    if (transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = transparent;
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      GifByteType ext[4];
      const std::size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), interlace, nullptr);
    std::vector<GifPixelType> line(w);
    // An interlaced image is written in its pass order.
    std::vector<std::uint32_t> order;
    // giflib writes lines in the order they arrive, so the four passes are laid out here. For h =
    // 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (interlace) {
      for (std::uint32_t y = 0; y < h; y += 8) order.push_back(y);
      for (std::uint32_t y = 4; y < h; y += 8) order.push_back(y);
      for (std::uint32_t y = 2; y < h; y += 4) order.push_back(y);
      for (std::uint32_t y = 1; y < h; y += 2) order.push_back(y);
    } else {
      for (std::uint32_t y = 0; y < h; ++y) order.push_back(y);
    }
    for (std::uint32_t y : order) {
      // px supplies the first frame; later frames are filled with index 7, which the palette shows
      // as (7, 248, 0).
      for (std::uint32_t x = 0; x < w; ++x) line[x] = static_cast<GifPixelType>(frame == 0 ? px(x, y).r : 7);
      EGifPutLine(gif, line.data(), static_cast<int>(w));
    }
  }
  // Closing writes the trailer and frees gif. giflib keeps its own copy of the map, so the one
  // made here is freed separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
}

// Without alpha the file is lossy at quality 95, so decoded colours are close to px but need not
// match it. With alpha the lossless path is taken.
inline void write_webp_file(const fs::path& path, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                            bool alpha = false) {
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba p = px(x, y);
      std::uint8_t* o = pixels.data() + (static_cast<std::size_t>(y) * w + x) * channels;
      o[0] = static_cast<std::uint8_t>(p.r), o[1] = static_cast<std::uint8_t>(p.g), o[2] = static_cast<std::uint8_t>(p.b);
      if (alpha) o[3] = static_cast<std::uint8_t>(p.a);
    }
  if (!alpha) {
    std::uint8_t* out = nullptr;
    const std::size_t size =
        WebPEncodeRGB(pixels.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w) * 3, 95, &out);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    WebPFree(out);
    return;
  }
  // Lossless, keeping the colour of transparent pixels.
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  // Without exact the encoder may change the colour under pixels whose alpha is 0.
  config.exact = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  // Set before the import so the pixels are held as ARGB; otherwise they would be converted to YUV
  // and lose precision.
  picture.use_argb = 1;
  picture.width = static_cast<int>(w);
  picture.height = static_cast<int>(h);
  WebPPictureImportRGBA(&picture, pixels.data(), static_cast<int>(w) * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) throw std::runtime_error("webp encode failed");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(writer.mem), static_cast<std::streamsize>(writer.size));
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
}

// An animation whose first frame is `px` and whose later frames are a flat grey; needs libwebpmux.
inline void write_animated_webp_file(const fs::path& path, std::uint32_t w, std::uint32_t h, const PixelFn& px,
                                     int frames = 3) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(w), static_cast<int>(h), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int frame = 0; frame < frames; ++frame) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const Rgba p = frame == 0 ? px(x, y) : Rgba{128, 128, 128, 255};
        std::uint8_t* o = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        o[0] = static_cast<std::uint8_t>(p.r), o[1] = static_cast<std::uint8_t>(p.g), o[2] = static_cast<std::uint8_t>(p.b),
        o[3] = static_cast<std::uint8_t>(p.a);
      }
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = static_cast<int>(w);
    picture.height = static_cast<int>(h);
    WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(w) * 4);
    WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
    WebPPictureFree(&picture);
  }
  // Frames start 100 ms apart. The null picture gives the end time of the last one: three frames
  // start at 0, 100 and 200, and 300 makes the third last 100 ms too.
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder, &data)) throw std::runtime_error("webp animation failed");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.bytes), static_cast<std::streamsize>(data.size));
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Points at the red byte, with green and blue after it: in a picture 10 wide, (2, 1) starts at
  // (10 + 2) * 3 = 36. Neither coordinate is checked.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgb.data() + (std::size_t{y} * width + x) * 3; }
};

// Decodes the stored pixel grid as it is: an orientation tag is not applied, so width and height
// are those of the encoded picture.
inline Decoded read_jpeg_file(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path.string());
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header sets a default output space, so the override belongs between it and the start
  // of decoding. Grey files then come out with r, g and b equal.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Decoded out;
  out.width = d.output_width;
  out.height = d.output_height;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = out.rgb.data() + static_cast<std::size_t>(d.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// keep is a fraction from 0 to 1, and the new size is rounded down: 1001 bytes at 0.5 leaves 500.
// A missing file makes fs::file_size throw.
inline void truncate_file(const fs::path& path, double keep) {
  const auto size = fs::file_size(path);
  fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(size) * keep));
}

}  // namespace media_test
