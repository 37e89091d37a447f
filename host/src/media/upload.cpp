/*
 * Holds the decisions around an upload: whether it may start, which name and type it is stored
 * under, and which API code a failed copy becomes. check_upload_start runs before the body is
 * read, and upload_failure_for translates the store's error afterwards. The functions keep no
 * state.
 */
#include "media/upload.hpp"


namespace tavrin_host::media {

std::string_view upload_failure_code(UploadFailure failure) {
  switch (failure) {
    case UploadFailure::TooLarge: return "too_large";
    case UploadFailure::InsufficientStorage: return "insufficient_storage";
    case UploadFailure::MissingFile: return "missing_file";
    case UploadFailure::InvalidUpload: return "invalid_upload";
    case UploadFailure::Failed: return "failed";
  }
  return "failed";
}

// Only a cleanly parsed number can refuse here. "104857601" and "+104857601" are too large, while
// "104857600", "+", an empty value or a number past 64 bits return false and leave the decision to
// the limit counted during the copy.
bool declared_length_too_large(std::optional<std::string_view> content_length) {
  if (!content_length) return false;
  std::string_view text = *content_length;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b < 0x7F) || b == '\t')) return false;
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, 10U, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return false;
  }
  return value > kUploadLimit;
}

// The declared length comes first, so an oversized upload is refused without asking about the
// disk.
std::optional<UploadFailure> check_upload_start(std::optional<std::string_view> content_length,
                                                const std::filesystem::path& office_dir, const StatVfs& stat) {
  if (declared_length_too_large(content_length)) return UploadFailure::TooLarge;
  if (!has_free_space(office_dir, 0, stat)) return UploadFailure::InsufficientStorage;
  return std::nullopt;
}

// The default replaces only an absent name; a name that is present but empty is kept.
std::string upload_file_name(std::optional<std::string_view> part_file_name) {
  return std::string(part_file_name.value_or(kDefaultUploadName));
}

std::string upload_content_type(std::optional<std::string_view> part_media_type) {
  return std::string(part_media_type.value_or(kDefaultUploadType));
}

// A read failure means the request body broke, so it is blamed on the upload; a write failure is
// the host's own.
UploadFailure upload_failure_for(const MediaStoreError& error) {
  switch (error.kind) {
    case MediaStoreError::Kind::TooLarge: return UploadFailure::TooLarge;
    case MediaStoreError::Kind::ReadFailed: return UploadFailure::InvalidUpload;
    case MediaStoreError::Kind::WriteFailed: return UploadFailure::Failed;
  }
  return UploadFailure::Failed;
}

}  // namespace tavrin_host::media
