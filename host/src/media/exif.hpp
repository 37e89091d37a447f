#pragma once

#include <cstdint>
#include <span>

namespace tavrin_host::media {

// How the stored pixels must be turned to stand upright, by the EXIF orientation values 1 to 8.
enum class Orientation : std::uint8_t {
  Upright = 1,
  MirrorHorizontal = 2,
  Rotate180 = 3,
  MirrorVertical = 4,
  Transpose = 5,   // mirror along the top-left to bottom-right diagonal
  Rotate90 = 6,    // clockwise
  Transverse = 7,  // mirror along the top-right to bottom-left diagonal
  Rotate270 = 8,   // clockwise
};

// True for the orientations that swap width and height.
bool swaps_sides(Orientation orientation);

// The orientation tag of IFD0 in EXIF data (a TIFF block, with or without the "Exif\0\0" header).
// Malformed data, a missing tag or an unknown value read as upright.
Orientation exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace tavrin_host::media
