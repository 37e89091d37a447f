#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_host::media {

// The kind folder of a media file, in folder order.
enum class MediaKind { Images, Videos, Files };

// "images", "videos", "files": the folder name, also the kind's text in JSON and routes.
std::string_view kind_name(MediaKind kind);

// The kind for an exact folder name.
std::optional<MediaKind> parse_media_kind(std::string_view text);

// "video/…" gives videos, "image/…" images, anything else files (case-sensitive).
MediaKind kind_for_content_type(std::string_view content_type);

// Where a media file lives: the index, or the board of one case file.
struct MediaScope {
  std::optional<std::string> folder_id;  // none: the index

  static MediaScope index() { return {}; }
  static MediaScope board(std::string id) { return {std::move(id)}; }
  bool is_index() const { return !folder_id.has_value(); }
};

// office/index/media/<kind> or office/boards/<folder id>/media/<kind>. Pure path building.
std::filesystem::path media_dir(const MediaScope& scope, const std::filesystem::path& office_dir, MediaKind kind);
std::filesystem::path index_media_dir(const std::filesystem::path& office_dir, MediaKind kind);

// The longest preview side: 640 for index photographs, 2048 for board pictures.
inline constexpr unsigned kIndexPreviewSide = 640;
inline constexpr unsigned kBoardPreviewSide = 2048;
unsigned preview_side(const MediaScope& scope);

// "<id>.board.jpg".
std::string preview_file_name(std::string_view id);

// The answer of an upload or an import.
struct MediaItem {
  std::string id;
  MediaKind kind;
  std::string file_name;  // valid UTF-8
  std::string mime;       // valid UTF-8
  std::uint64_t size = 0;

  bool operator==(const MediaItem&) const = default;
};

// {"id":…,"kind":…,"fileName":…,"mime":…,"size":…}, compact, keys in that order.
std::string to_json(const MediaItem& item);

}  // namespace tavrin_host::media
