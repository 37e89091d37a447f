#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "util/io_error.hpp"

namespace tavrin_host::office {

inline constexpr std::string_view kManifestFile = "office.json";
inline constexpr std::string_view kLockFile = "office.lock";
inline constexpr std::string_view kFoldersFile = "folders.json";
inline constexpr std::string_view kBoardsDir = "boards";
inline constexpr std::string_view kIndexDir = "index";
inline constexpr std::string_view kYjsDir = "yjs";
inline constexpr std::string_view kMediaDir = "media";
inline constexpr std::string_view kDefaultFolderId = "default";
inline constexpr std::string_view kImagesDir = "images";

// Path builders: they only join components and touch no disk. A case-file id must already be
// a valid id: it is joined unchanged as one component.
std::filesystem::path manifest_path(const std::filesystem::path& root);
std::filesystem::path lock_path(const std::filesystem::path& root);
std::filesystem::path folders_path(const std::filesystem::path& root);
std::filesystem::path boards_dir(const std::filesystem::path& root);
std::filesystem::path board_dir(const std::filesystem::path& root, std::string_view folder_id);
std::filesystem::path board_yjs_dir(const std::filesystem::path& root, std::string_view folder_id);
std::filesystem::path index_yjs_dir(const std::filesystem::path& root);
std::filesystem::path board_media_dir(const std::filesystem::path& root, std::string_view folder_id);
// root/index/media; the kind folders below it and below board_media_dir are named by the media
// module's kinds (media_dir and index_media_dir there).
std::filesystem::path index_media_root(const std::filesystem::path& root);

// The layout the host start needs before it binds a port: the root, boards, the default board's
// yjs and media folders, index/yjs and index/media/images, and the default folders.json when
// there is none (an existing one, even an unreadable one, is left alone). Blocking.
std::expected<void, IoError> ensure_office_layout(const std::filesystem::path& root);

}  // namespace tavrin_host::office
