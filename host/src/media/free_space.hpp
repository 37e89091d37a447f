#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tavrin_host::media {

// What stays free on the office's file system: 2 GiB.
inline constexpr std::uint64_t kFreeSpaceReserve = 2'147'483'648ULL;

// The file-system statistics call, replaceable in tests; the default is ::statvfs.
using StatVfs = std::function<int(const char* path, struct statvfs* out)>;

// True when the file system holding `path` has `bytes` plus the reserve available to
// unprivileged users, saturating; also true when the statistics cannot be read.
bool has_free_space(const std::filesystem::path& path, std::uint64_t bytes);
bool has_free_space(const std::filesystem::path& path, std::uint64_t bytes, const StatVfs& stat);

}  // namespace tavrin_host::media
