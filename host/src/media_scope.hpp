#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin_host::media {

// The kind folder of a media file; the values order the folder names.
enum class MediaKind { Images = 0, Videos = 1, Files = 2 };

inline constexpr std::array<std::string_view, 3> kKindFolders = {"images", "videos", "files"};

inline std::string_view kind_folder(MediaKind kind) { return kKindFolders[static_cast<std::size_t>(kind)]; }

// Where a media file lives: the index, or the board of one case file.
struct MediaScope {
  static MediaScope index() { return {}; }
  static MediaScope board(std::string folder_id) { return {std::move(folder_id)}; }

  bool is_index() const { return folder_id.empty(); }

  std::string folder_id;  // empty for the index
};

}  // namespace tavrin_host::media
