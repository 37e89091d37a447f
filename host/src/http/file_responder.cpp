/*
 * Answers GET and HEAD requests with files, either from a directory tree or from one fixed file. A
 * request path is first reduced to a relative path, then opened on the serving thread from cached
 * data alone; when that needs the disk, the same lookup is repeated on the blocking pool. The open
 * descriptor and its status travel together as OpenedFile into answer_for_file, which weighs the
 * conditional and range headers and attaches a slice of the file to the response. In a web root,
 * whatever cannot be found ends in the 404 page.
 */
#include "http/file_responder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "http/date.hpp"
#include "http/percent.hpp"
#include "rt/blocking.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

struct TypeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeEntry, 30> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"zip", "application/zip"},
}};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be digits: an empty text, a sign, "12x" or a value past 64 bits gives none,
// so callers treat an overflow like a malformed number.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct OpenedFile {
  std::shared_ptr<OpenFile> file;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// How a file is opened: by a blocking open (on the blocking pool), or only from what the kernel already
// has cached, which never waits for the disk (on a serving thread).
enum class OpenMode { Blocking, CachedOnly };

// An open descriptor with its status; EAGAIN in CachedOnly mode when the lookup would need the disk.
std::expected<std::pair<std::shared_ptr<OpenFile>, struct stat>, IoError> open_path(const std::filesystem::path& path,
                                                                                     OpenMode mode) {
  int fd = -1;
  if (mode == OpenMode::CachedOnly) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED;
    fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    // Kernels without the call or the flag: leave it to the blocking open.
    if (fd < 0 && (errno == ENOSYS || errno == EINVAL)) errno = EAGAIN;
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(IoError::from_errno());
  auto file = std::make_shared<OpenFile>(fd);
  struct stat st {};
  // The status is read from the descriptor and not the path, so size and time belong to the opened
  // file even when the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno());
  return std::pair{std::move(file), st};
}

// EAGAIN is the only error that leads to a second, blocking attempt; callers take the others as
// final.
bool needs_disk(const IoError& error) { return error.code == std::errc::resource_unavailable_try_again; }

std::expected<OpenedFile, IoError> open_regular(const std::filesystem::path& path, OpenMode mode) {
  auto opened = open_path(path, mode);
  if (!opened) return std::unexpected(opened.error());
  const struct stat& st = opened->second;
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  return OpenedFile{std::move(opened->first), static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// What a web-root path leads to, found in one blocking job: the opened file, a redirect, or nothing.
struct WebTarget {
  enum class Kind { NotFound, Redirect, File };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;
  OpenedFile file;
};

// None in CachedOnly mode when the answer needs the disk.
std::optional<WebTarget> resolve_web_target(std::filesystem::path target, bool trailing_slash, OpenMode mode) {
  auto opened = open_path(target, mode);
  if (!opened) {
    if (needs_disk(opened.error())) return std::nullopt;
    return WebTarget{};
  }
  const struct stat& st = opened->second;
  if (S_ISDIR(st.st_mode)) {
    // Without the slash a browser would resolve the page's relative links against the parent
    // directory, so it is sent to the slash form first.
    if (!trailing_slash) return WebTarget{WebTarget::Kind::Redirect, {}, {}};
    target /= "index.html";
    auto index = open_regular(target, mode);
    if (!index) {
      if (needs_disk(index.error())) return std::nullopt;
      return WebTarget{};
    }
    return WebTarget{WebTarget::Kind::File, std::move(target), std::move(*index)};
  }
  if (!S_ISREG(st.st_mode) || trailing_slash) return WebTarget{};
  return WebTarget{WebTarget::Kind::File, std::move(target),
                   OpenedFile{std::move(opened->first), static_cast<std::uint64_t>(st.st_size),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec)}};
}

Response method_not_allowed() {
  Response response = make_response(http::status::method_not_allowed);
  response.message.set(http::field::allow, "GET,HEAD");
  return response;
}

Response answer_for_file(const Request& request, const std::filesystem::path& file, OpenedFile facts,
                         const FileAnswerOptions& options) {
  Response response = make_response(options.status);
  auto& message = response.message;
  message.set(http::field::last_modified, format_http_date(facts.modified));
  message.set(http::field::accept_ranges, "bytes");
  const std::string_view type = options.content_type.empty() ? content_type_for_path(file) : options.content_type;
  message.set(http::field::content_type, type);

  RangeDecision range;
  if (options.honour_conditions) {
    switch (check_preconditions(request, facts.modified)) {
      case Precondition::Failed:
        return make_response(http::status::precondition_failed);
      case Precondition::NotModified:
        message.result(http::status::not_modified);
        message.erase(http::field::content_type);
        return response;
      case Precondition::Proceed:
        break;
    }
    range = decide_range(request.header(http::field::range), facts.size);
    // If-Range keeps the range only when its date equals the file's time exactly. An entity tag
    // does not parse as a date, so it too falls back to the whole file.
    if (auto if_range = request.header(http::field::if_range); if_range && range.kind != RangeDecision::Kind::Full) {
      auto date = parse_http_date(trim(*if_range));
      if (!date || *date != facts.modified) range = RangeDecision{};
    }
  }
  switch (range.kind) {
    case RangeDecision::Kind::Unsatisfiable:
      message.result(http::status::range_not_satisfiable);
      message.set(http::field::content_range, fmt::format("bytes */{}", facts.size));
      message.erase(http::field::content_type);
      return response;
    case RangeDecision::Kind::Partial:
      message.result(http::status::partial_content);
      message.set(http::field::content_range,
                  fmt::format("bytes {}-{}/{}", range.range.first, range.range.last, facts.size));
      // Both ends are inclusive, hence the + 1: "bytes 200-299/1000" is a slice of 100 bytes from
      // offset 200.
      response.file = FileSlice{facts.file, range.range.first, range.range.last - range.range.first + 1};
      return response;
    case RangeDecision::Kind::Full:
      response.file = FileSlice{facts.file, 0, facts.size};
      return response;
  }
  return response;
}

bool get_or_head(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The content of 200.html with 404, or an empty 404.
net::awaitable<Response> not_found_page(const Request& request, const std::filesystem::path& root) {
  FileAnswerOptions options;
  // Otherwise an If-Modified-Since or Range header could turn the 404 into a 304 or 206.
  options.honour_conditions = false;
  options.status = http::status::not_found;
  auto answer = co_await serve_file(request, root / "200.html", options);
  if (answer) co_return std::move(*answer);
  co_return make_response(http::status::not_found);
}

net::awaitable<Response> serve_web_root(const std::filesystem::path& root, Request& request) {
  if (!get_or_head(request)) co_return method_not_allowed();
  auto relative = web_relative_path(request.path);
  if (!relative) co_return co_await not_found_page(request, root);
  const bool trailing_slash = request.path.back() == '/';
  std::filesystem::path target = root / *relative;
  std::optional<WebTarget> found = resolve_web_target(target, trailing_slash, OpenMode::CachedOnly);
  if (!found) {
    // Named, not a temporary: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto job = [target, trailing_slash] { return resolve_web_target(target, trailing_slash, OpenMode::Blocking); };
    auto blocking = co_await rt::run_blocking(std::move(job));
    // If the job itself fails, `found` stays empty and the request ends as not found.
    if (blocking) found = std::move(*blocking);
  }
  if (!found || found->kind == WebTarget::Kind::NotFound) co_return co_await not_found_page(request, root);
  if (found->kind == WebTarget::Kind::Redirect) {
    Response redirect = make_response(http::status::temporary_redirect);
    redirect.message.set(http::field::location, directory_location(request.path, request.query));
    co_return redirect;
  }
  co_return answer_for_file(request, found->path, std::move(found->file), FileAnswerOptions{});
}

}  // namespace

// Only a single, well-formed byte range is followed; another unit, a list of ranges or a malformed
// number gives the whole file. For 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=900-"
// gives 900 to 999 and "bytes=1000-" is unsatisfiable.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeDecision full;
  if (!header) return full;
  std::string_view value = trim(*header);
  auto eq = value.find('=');
  if (eq == std::string_view::npos || !iequals(trim(value.substr(0, eq)), "bytes")) return full;
  std::string_view spec = trim(value.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return full;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return full;
  std::string_view first_text = trim(spec.substr(0, dash));
  std::string_view last_text = trim(spec.substr(dash + 1));
  RangeDecision unsatisfiable{RangeDecision::Kind::Unsatisfiable, {}};
  if (first_text.empty()) {
    auto suffix = parse_u64(last_text);
    if (!suffix) return full;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file means the whole file: for 1000 bytes, "-200" gives 800 to 999
    // and "-5000" gives 0 to 999.
    const std::uint64_t length = std::min(*suffix, size);
    return {RangeDecision::Kind::Partial, {size - length, size - 1}};
  }
  auto first = parse_u64(first_text);
  if (!first) return full;
  // Avoids the wrap of size - 1 for an empty file, where a well-formed range ends as unsatisfiable
  // below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto parsed = parse_u64(last_text);
    // Compared with the end as sent, before it is cut to the file: for 100 bytes, "200-300" must
    // reach the unsatisfiable case, while "300-200" is malformed and gives the whole file.
    if (!parsed || *parsed < *first) return full;
    last = std::min(*parsed, last);
  }
  if (*first >= size) return unsatisfiable;
  return {RangeDecision::Kind::Partial, {*first, last}};
}

// Only the two date headers are weighed, and each is skipped when its entity-tag counterpart is
// present, which takes precedence in HTTP. A date that does not parse is ignored. Times are whole
// seconds, so a file modified at exactly the sent date passes If-Unmodified-Since and counts as
// not modified for If-Modified-Since.
Precondition check_preconditions(const Request& request, std::int64_t modified) {
  if (!request.header(http::field::if_match)) {
    if (auto since = request.header(http::field::if_unmodified_since)) {
      if (auto date = parse_http_date(trim(*since)); date && modified > *date) return Precondition::Failed;
    }
  }
  if (get_or_head(request) && !request.header(http::field::if_none_match)) {
    if (auto since = request.header(http::field::if_modified_since)) {
      if (auto date = parse_http_date(trim(*since)); date && modified <= *date) return Precondition::NotModified;
    }
  }
  return Precondition::Proceed;
}

std::string_view content_type_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".css" is an octet stream, while
  // "a.min.CSS" takes the part after the last dot and gets text/css.
  if (dot == std::string::npos || dot == 0) return kOctetStream;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  for (const auto& entry : kTypes) {
    if (iequals(entry.extension, extension)) return entry.type;
  }
  return kOctetStream;
}

// Turns a URL path into a path below the root, or none when it must be refused. Splitting comes
// before decoding, so an encoded slash cannot create a segment. Empty and "." segments are
// dropped: "//a/./b" becomes "a/b" and "/" an empty path.
std::optional<std::filesystem::path> web_relative_path(std::string_view raw_path) {
  std::filesystem::path out;
  while (!raw_path.empty()) {
    auto slash = raw_path.find('/');
    std::string_view raw = raw_path.substr(0, slash);
    raw_path = slash == std::string_view::npos ? std::string_view() : raw_path.substr(slash + 1);
    if (raw.empty()) continue;
    std::string segment = percent_decode(raw);
    // Checked after decoding, so an encoded form such as "%2e%2e" is refused too. It is never
    // resolved, even where the result would stay below the root, as in "a/../b".
    if (segment == "..") return std::nullopt;
    // A segment with a slash could be absolute and replace the whole path in /=, and a NUL would
    // cut the name short at c_str().
    if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos) return std::nullopt;
    if (segment == ".") continue;
    out /= segment;
  }
  return out;
}

// Leading slashes are reduced to one, since a browser reads the start of "//docs/" as a host name.
// "//docs" with the query "a=1" becomes "/docs/?a=1".
std::string directory_location(std::string_view raw_path, std::string_view query) {
  while (raw_path.size() > 1 && raw_path[0] == '/' && raw_path[1] == '/') raw_path.remove_prefix(1);
  std::string location(raw_path);
  location += '/';
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  return location;
}

// Tries the cached open first and goes to the blocking pool only for EAGAIN; other errors return
// at once. `request` is held by reference and used again after the wait, so it must live until the
// answer is ready.
net::awaitable<std::expected<Response, IoError>> serve_file(const Request& request, std::filesystem::path file,
                                                            FileAnswerOptions options) {
  auto cached = open_regular(file, OpenMode::CachedOnly);
  if (cached) co_return answer_for_file(request, file, std::move(*cached), options);
  if (!needs_disk(cached.error())) co_return std::unexpected(std::move(cached.error()));
  auto job = [file] { return open_regular(file, OpenMode::Blocking); };  // named: see serve_web_root
  auto opened = co_await rt::run_blocking(std::move(job));
  // Two layers: the outer result says whether the job ran, the inner one whether the file opened.
  if (!opened) co_return std::unexpected(IoError::other(opened.error().text()));
  if (!*opened) co_return std::unexpected(opened->error());
  co_return answer_for_file(request, file, std::move(**opened), options);
}

// No default argument: GCC 12 mishandles defaulted coroutine parameters.
net::awaitable<std::expected<Response, IoError>> serve_file(const Request& request, std::filesystem::path file) {
  return serve_file(request, std::move(file), FileAnswerOptions{});
}

Service web_root_service(std::filesystem::path root) {
  // The coroutine reads `root` from the lambda object itself, so the service must stay alive until
  // its answer is ready.
  return [root = std::move(root)](Request& request) -> net::awaitable<Response> {
    co_return co_await serve_web_root(root, request);
  };
}

// Answers with the same file whatever the request path is; a failure to open it becomes an empty
// 404.
Service single_file_service(std::filesystem::path file) {
  return [file = std::move(file)](Request& request) -> net::awaitable<Response> {
    if (!get_or_head(request)) co_return method_not_allowed();
    auto answer = co_await serve_file(request, file);
    if (answer) co_return std::move(*answer);
    co_return make_response(http::status::not_found);
  };
}

}  // namespace tavrin_host::http_server
