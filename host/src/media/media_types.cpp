/*
 * Maps media kinds to their folder names and back, and builds the paths, preview names and JSON
 * that depend on them. One set of constants serves both directions, so a renamed kind changes in
 * its folder, its parsing and its JSON text together.
 */
#include "media/media_types.hpp"

#include <nlohmann/json.hpp>

namespace tavrin_host::media {
namespace {

constexpr std::string_view kImages = "images";
constexpr std::string_view kVideos = "videos";
constexpr std::string_view kFiles = "files";
constexpr std::string_view kPreviewSuffix = ".board.jpg";

}  // namespace

std::string_view kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Images: return kImages;
    case MediaKind::Videos: return kVideos;
    case MediaKind::Files: return kFiles;
  }
  // Reached only by a value outside the enum; it keeps a return on every path.
  return kFiles;
}

std::optional<MediaKind> parse_media_kind(std::string_view text) {
  if (text == kImages) return MediaKind::Images;
  if (text == kVideos) return MediaKind::Videos;
  if (text == kFiles) return MediaKind::Files;
  return std::nullopt;
}

MediaKind kind_for_content_type(std::string_view content_type) {
  if (content_type.starts_with("video/")) return MediaKind::Videos;
  if (content_type.starts_with("image/")) return MediaKind::Images;
  return MediaKind::Files;
}

std::filesystem::path media_dir(const MediaScope& scope, const std::filesystem::path& office_dir, MediaKind kind) {
  if (scope.is_index()) return index_media_dir(office_dir, kind);
  // folder_id may be dereferenced because the index scope has already returned. The id becomes a
  // path component as it stands, so its characters must have been checked before.
  return office_dir / "boards" / *scope.folder_id / "media" / kind_name(kind);
}

std::filesystem::path index_media_dir(const std::filesystem::path& office_dir, MediaKind kind) {
  return office_dir / "index" / "media" / kind_name(kind);
}

unsigned preview_side(const MediaScope& scope) {
  return scope.is_index() ? kIndexPreviewSide : kBoardPreviewSide;
}

std::string preview_file_name(std::string_view id) {
  std::string name(id);
  name += kPreviewSuffix;
  return name;
}

std::string to_json(const MediaItem& item) {
  // ordered_json keeps the insertion order, where the plain json type would sort the keys. dump
  // throws on ill-formed UTF-8, hence the demand on file_name and mime.
  nlohmann::ordered_json j;
  j["id"] = item.id;
  j["kind"] = kind_name(item.kind);
  j["fileName"] = item.file_name;
  j["mime"] = item.mime;
  j["size"] = item.size;
  return j.dump();
}

}  // namespace tavrin_host::media
