#pragma once

// The per-format decoders behind decode_image.

#include <cstdint>

#include "media/file_reader.hpp"
#include "media/image_decode.hpp"

namespace tavrin_host::media::detail {

// width × height × bytes per pixel, when it is at most `limit`.
bool fits_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, std::uint64_t limit);

DecodeResult decode_jpeg(FileReader& file, RowSink& sink, std::uint64_t limit);
DecodeResult decode_png(FileReader& file, RowSink& sink, std::uint64_t limit);
DecodeResult decode_gif(FileReader& file, RowSink& sink, std::uint64_t limit);
DecodeResult decode_webp(FileReader& file, RowSink& sink, std::uint64_t limit);

}  // namespace tavrin_host::media::detail
