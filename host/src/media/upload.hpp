#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/free_space.hpp"
#include "media/store.hpp"

// What an upload route decides before and after the copy. The routes themselves read the
// multipart body; these rules need no HTTP.
namespace tavrin_host::media {

// The API failures an upload answers, by their codes: "too_large" 413, "insufficient_storage" 507,
// "missing_file" 400, "invalid_upload" 400, "failed" 500.
enum class UploadFailure { TooLarge, InsufficientStorage, MissingFile, InvalidUpload, Failed };
std::string_view upload_failure_code(UploadFailure failure);

// The form part that holds the file.
inline constexpr std::string_view kFilePartName = "file";
inline constexpr std::string_view kDefaultUploadName = "upload";
inline constexpr std::string_view kDefaultUploadType = "application/octet-stream";

// A Content-Length value that is visible ASCII and reads as an unsigned 64-bit number
// ("+" allowed) greater than the upload limit. Anything unreadable is not too large here.
bool declared_length_too_large(std::optional<std::string_view> content_length);

// The checks before any body byte is read, in order: declared length, then free space.
std::optional<UploadFailure> check_upload_start(std::optional<std::string_view> content_length,
                                                const std::filesystem::path& office_dir, const StatVfs& stat);

// The part's file name ("upload" when it has none) and its type ("application/octet-stream"
// when it has none or it is not a media type).
std::string upload_file_name(std::optional<std::string_view> part_file_name);
std::string upload_content_type(std::optional<std::string_view> part_media_type);

// TooLarge → too_large, ReadFailed → invalid_upload, WriteFailed → failed (its cause is logged).
UploadFailure upload_failure_for(const MediaStoreError& error);

}  // namespace tavrin_host::media
