#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin_host::media {

// Writes "<id>.board.jpg" into `dir`: the stored picture fitted inside side × side, upright,
// 8-bit RGB JPEG at quality 82. Only for a picture whose longer side exceeds `side` and that
// its extension's decoder reads within the decoding limit. True when a preview was written
// whole; it is written under a temporary name and renamed, so a half-written preview is never
// served. Logs nothing. Blocking.
bool make_board_preview(const std::filesystem::path& dir, std::string_view id,
                        const std::filesystem::path& stored_path, unsigned side);

}  // namespace tavrin_host::media
