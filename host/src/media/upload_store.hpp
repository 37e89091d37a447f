#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media/free_space.hpp"
#include "media/media_async.hpp"
#include "media/upload.hpp"

// An upload's whole store step, against a form body the router's multipart reader provides.
namespace tavrin_host::media {

// What one form part says about itself.
struct FormPart {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
  std::optional<std::string> media_type;  // type/subtype lower-cased, parameters kept; none when absent or no media type
};

// The parts of a multipart body in order. `next_part` skips what is left of the current part and
// answers none after the last one; `next_piece` yields the current part's content.
struct FormBody {
  std::function<boost::asio::awaitable<std::expected<std::optional<FormPart>, IoError>>()> next_part;
  NextPiece next_piece;
};

struct UploadRefusal {
  UploadFailure failure;
  std::optional<IoError> cause;  // for Failed: logged by the error reply
};

// In order: a declared length over 100 MiB and a disk with less than 2 GiB free refuse before
// the body is read; the first part named "file" is stored (parts before it skipped, parts after
// it never read); a body that ends or breaks before it is missing_file; then save_media with the
// upload limit.
boost::asio::awaitable<std::expected<MediaItem, UploadRefusal>> store_upload(std::filesystem::path office_dir,
                                                                              std::optional<std::string> content_length,
                                                                              MediaScope scope, FormBody body,
                                                                              StatVfs stat);
boost::asio::awaitable<std::expected<MediaItem, UploadRefusal>> store_upload(std::filesystem::path office_dir,
                                                                              std::optional<std::string> content_length,
                                                                              MediaScope scope, FormBody body);

}  // namespace tavrin_host::media
