/*
 * Picks an image format from a file name, and opens and decodes a file with the decoder for a
 * given format. It also holds the size check the decoders share. The reader lives in decode_image
 * for the whole decode and closes the file on return, whatever the result.
 */
#include "media/image_decode.hpp"

#include <string>

#include "media/decode_formats.hpp"

namespace tavrin_host::media {
namespace detail {

bool fits_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, std::uint64_t limit) {
  // Each product is checked, since a wrapped one could look small enough to pass. 12000×12000 at 3
  // bytes is 432,000,000 and fits the default limit; at 4 bytes it is 576,000,000 and does not.
  std::uint64_t pixels = 0, bytes = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return false;
  if (__builtin_mul_overflow(pixels, bytes_per_pixel, &bytes)) return false;
  return bytes <= limit;
}

}  // namespace detail

std::optional<ImageFormat> image_format_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, so ".png" has no extension, while "a.b.PNG" gives
  // "png".
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    // Lowers ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png" || ext == "apng") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

DecodeResult decode_image(const std::filesystem::path& path, ImageFormat format, RowSink& sink, std::uint64_t limit) {
  auto file = FileReader::open(path);
  if (!file) return DecodeResult::Failed;
  switch (format) {
    case ImageFormat::Jpeg: return detail::decode_jpeg(*file, sink, limit);
    case ImageFormat::Png: return detail::decode_png(*file, sink, limit);
    case ImageFormat::Gif: return detail::decode_gif(*file, sink, limit);
    case ImageFormat::WebP: return detail::decode_webp(*file, sink, limit);
  }
  // Reached only for a value outside the enum; the switch has no default case.
  return DecodeResult::Failed;
}

}  // namespace tavrin_host::media
