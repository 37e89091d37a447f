#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "http/message.hpp"
#include "media/media_path.hpp"
#include "media/media_types.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::host {

// A stored board media file named by its path "/media/folders/{folder}/{kind}/{id}".
using media::MediaRef;
using media::parse_media_path;

// Lack of space, or an I/O failure.
struct PlaceMediaError {
  bool no_space = false;
  IoError error;
};

// Hard-links (else copies) the stored file and its preview into the new board's media folder.
// A file that is stored nowhere is logged and skipped.
boost::asio::awaitable<std::expected<void, PlaceMediaError>> link_or_copy_media(std::filesystem::path office_dir,
                                                                                 MediaRef ref, std::string new_id);

// The ids of seeds in progress, so two seeds of one new id never fill one board together.
class SeedClaims {
 public:
  bool claim(const std::string& id);
  void release(const std::string& id);

 private:
  std::mutex mutex_;
  std::set<std::string> ids_;
};

// POST "/api/folders/seeded".
boost::asio::awaitable<http_server::Response> seed_folder(const ApiState& api, http_server::Request& request);

}  // namespace tavrin_host::host
