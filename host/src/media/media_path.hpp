#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/media_types.hpp"

namespace tavrin_host::media {

// A board's media file named by its serving path.
struct MediaRef {
  std::string folder_id;
  MediaKind kind;
  std::string media_id;

  bool operator==(const MediaRef&) const = default;
};

// "/media/folders/{folder id}/{kind}/{media id}" (ids of 1 to 64 of [0-9a-z]); what follows a "?"
// or "#" is ignored. Index paths and anything else give none.
std::optional<MediaRef> parse_media_path(std::string_view text);

}  // namespace tavrin_host::media
