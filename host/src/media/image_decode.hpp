#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/exif.hpp"

namespace tavrin_host::media {

// The most a decoder may allocate, and the most the decoded picture may take: 512 MiB.
inline constexpr std::uint64_t kDecodeLimit = 536'870'912ULL;

enum class ImageFormat { Png, Jpeg, Gif, WebP };

// The decoder for a file, chosen by its extension only (case-insensitive): png and apng,
// jpg, jpeg and jfif, gif, webp.
std::optional<ImageFormat> image_format_for_path(const std::filesystem::path& path);

enum class SampleType { U8, U16 };

// A picture as its header describes it, in the decoder's own colour type.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::U8;
  Orientation orientation = Orientation::Upright;
};

// Takes the decoded picture row by row, top to bottom, so no decoder needs to hold it whole.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once, after the header passed the decoding limit; false stops before any pixel is decoded.
  virtual bool start(const ImageInfo& info) = 0;
  // width × channels samples; 16-bit samples in host byte order.
  virtual void row(const void* samples) = 0;
};

enum class DecodeResult { Done, Stopped, Failed };

// Decodes the file at `path` into `sink`. Fails without decoding a pixel when the picture would
// take more than `limit` bytes. Blocking.
DecodeResult decode_image(const std::filesystem::path& path, ImageFormat format, RowSink& sink,
                          std::uint64_t limit = kDecodeLimit);

}  // namespace tavrin_host::media
