#pragma once

// Files between this machine's disk and the served office's media, without HTTP: a local file
// imported into a board's or the index's media (the upload's store steps, any size, previews for
// pictures), and a board's stored file copied out where the user chose.
//
// Each reads the running host's office directory once, at its start; every disk step runs on the
// blocking pool and a copy holds one 256 KiB buffer at a time.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "desktop/bridge.hpp"
#include "desktop/server_state.hpp"
#include "media/media_types.hpp"

namespace tavrin_host::desktop {

inline constexpr std::string_view kNoCaseFile = "No case file has that id.";
inline constexpr std::string_view kNotBoardFile = "Not a board's file.";
inline constexpr std::string_view kFileGone = "The host no longer has this file.";

// The MediaItem {"id","kind","fileName","mime","size"} of the copy in the case file's media.
boost::asio::awaitable<Answer> import_media(ServerState& state, std::string folder_id, std::string file_path);
// The same into the index's media.
boost::asio::awaitable<Answer> import_index_media(ServerState& state, std::string file_path);
// Copies the stored file (never its preview) of "/media/folders/{id}/{kind}/{id}" to
// `destination`, replacing its content; null, or "Cannot write {}: {}".
boost::asio::awaitable<Answer> save_media_copy(ServerState& state, std::string media_path, std::string destination);

// The file name an import records: the path's last name component, else "upload".
std::string import_file_name(std::string_view file_path);
// The scope as the request log writes it: Index, or Folder(SegmentId("id")).
std::string import_scope_text(const media::MediaScope& scope);

}  // namespace tavrin_host::desktop
