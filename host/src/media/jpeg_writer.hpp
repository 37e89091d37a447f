#pragma once

#include "media/resize.hpp"

namespace tavrin_host::media {

inline constexpr int kPreviewQuality = 82;

// Writes `image` to the open file `fd` as a baseline JFIF JPEG: three components each sampled
// 1×1, the standard quantisation tables scaled to `quality`, the standard Huffman tables,
// through an 8 KiB write buffer. False on an encoder or write error. Blocking.
bool write_jpeg(int fd, const RgbImage& image, int quality = kPreviewQuality);

}  // namespace tavrin_host::media
