#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::http_server {

inline constexpr std::size_t kFileChunk = 65'536;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

struct RangeDecision {
  enum class Kind { Full, Partial, Unsatisfiable };
  Kind kind = Kind::Full;
  ByteRange range;
};

// One "bytes=" range of a file of `size` bytes. Anything we do not serve (other units, several ranges,
// bad syntax) reads as the whole file.
RangeDecision decide_range(std::optional<std::string_view> range_header, std::uint64_t size);

enum class Precondition { Proceed, NotModified, Failed };

// If-Unmodified-Since (412) and, for GET and HEAD, If-Modified-Since (304), on whole seconds.
Precondition check_preconditions(const Request& request, std::int64_t modified_seconds);

// The content type that a file name's extension gives; "application/octet-stream" when none fits.
std::string_view content_type_for_path(const std::filesystem::path& path);

// The web-root path a request path names, relative to the root: percent-decoded, empty segments dropped.
// None for "..", NUL or an encoded "/" in a segment: such a path never names a file of the root.
std::optional<std::filesystem::path> web_relative_path(std::string_view raw_path);

// The Location of a directory redirect: the path with "/" appended, leading slashes collapsed to one.
std::string directory_location(std::string_view raw_path, std::string_view query);

struct FileAnswerOptions {
  std::string content_type;  // empty: by extension
  bool honour_conditions = true;  // ranges and preconditions
  http::status status = http::status::ok;
};

// The answer for one regular file: HEAD and GET, one byte range, Last-Modified, 304/412/416. Fails only
// when the file cannot be opened or read as a regular file; the caller chooses that answer.
net::awaitable<std::expected<Response, IoError>> serve_file(const Request& request, std::filesystem::path file,
                                                            FileAnswerOptions options);
net::awaitable<std::expected<Response, IoError>> serve_file(const Request& request, std::filesystem::path file);

// The web root: files, "index.html" of directories, a 307 for a directory without "/", and the content
// of "200.html" with 404 for everything else. GET and HEAD only.
Service web_root_service(std::filesystem::path root);

// One file for every path it is mounted on (GET and HEAD only); an empty 404 when it is missing.
Service single_file_service(std::filesystem::path file);

}  // namespace tavrin_host::http_server
