#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "media/store.hpp"

// The media store for tasks of the runtime: every disk step runs on its blocking pool.
namespace tavrin_host::media {

// The next piece of a file (an upload's file part): valid until the next call; empty at the end.
using NextPiece = std::function<boost::asio::awaitable<std::expected<std::string_view, IoError>>()>;

// save_media for a task: the pieces are read on the task, copied through the one 256 KiB buffer,
// and the folder, the file, every write, the flush, a removal and the preview run on the blocking
// pool. The answer waits for the preview.
boost::asio::awaitable<std::expected<MediaItem, MediaStoreError>> save_media(
    std::filesystem::path office_dir, MediaScope scope, std::string file_name, std::string content_type,
    NextPiece next, std::optional<std::uint64_t> limit);

// find_stored_media on the blocking pool; a failed job reads as none.
boost::asio::awaitable<std::optional<std::filesystem::path>> find_stored_media_async(std::filesystem::path dir,
                                                                                      std::string id);

}  // namespace tavrin_host::media
