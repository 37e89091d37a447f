#pragma once

#include "media/exif.hpp"
#include "media/resize.hpp"

namespace tavrin_host::media {

// The picture turned and mirrored so that it stands upright.
RgbImage apply_orientation(const RgbImage& image, Orientation orientation);

}  // namespace tavrin_host::media
