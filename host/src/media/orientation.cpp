/*
 * Builds the upright picture by sending each stored pixel to its new place. The output size is
 * settled first, because the target index depends on the new width.
 */
#include "media/orientation.hpp"

#include <cstring>

namespace tavrin_host::media {

RgbImage apply_orientation(const RgbImage& image, Orientation orientation) {
  if (orientation == Orientation::Upright) return image;
  const std::uint32_t w = image.width, h = image.height;
  RgbImage out;
  const bool swap = swaps_sides(orientation);
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.pixels.resize(image.pixels.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Where the stored pixel (x, y) stands in the upright picture.
      std::uint32_t ux = x, uy = y;
      // For a picture 4 wide and 2 high, Rotate90 gives one 2 wide and 4 high: stored (0, 0) goes
      // to (1, 0), the top right corner, and (3, 0) goes to (1, 3).
      switch (orientation) {
        case Orientation::Upright: break;
        case Orientation::MirrorHorizontal: ux = w - 1 - x; break;
        case Orientation::Rotate180: ux = w - 1 - x, uy = h - 1 - y; break;
        case Orientation::MirrorVertical: uy = h - 1 - y; break;
        case Orientation::Transpose: ux = y, uy = x; break;
        case Orientation::Rotate90: ux = h - 1 - y, uy = x; break;
        case Orientation::Transverse: ux = h - 1 - y, uy = w - 1 - x; break;
        case Orientation::Rotate270: ux = y, uy = w - 1 - x; break;
      }
      // Target rows are out.width long and source rows w; the two differ once the sides are
      // swapped.
      std::memcpy(out.pixels.data() + (static_cast<std::size_t>(uy) * out.width + ux) * 3,
                  image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3, 3);
    }
  }
  return out;
}

}  // namespace tavrin_host::media
