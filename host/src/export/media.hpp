#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin_host::export_ {

// The name the stored file of media `id` in the kind folder `dir` has in an export
// (lowercase_extension of its file name); none when there is none or it is not UTF-8.
boost::asio::awaitable<std::optional<std::string>> media_export_name(std::filesystem::path dir, std::string id);

// Copies every regular file below `source` flat into `destination` under its export name,
// following no symbolic link; a missing source copies nothing and creates nothing. Never copies
// into itself: the destination folder is not walked, and a file that already is its target is
// left alone. Failures: "Failed to read media dir: {}", "Failed to create media dir: {}",
// "Failed to stat {}: {}", "Failed to copy media file: {}". The walk runs on the blocking pool.
boost::asio::awaitable<std::expected<void, std::string>> copy_media_dir(std::filesystem::path source,
                                                                        std::filesystem::path destination);

}  // namespace tavrin_host::export_
