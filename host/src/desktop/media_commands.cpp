/*
 * Brings a file from local disk into the media store of the office being served, and writes a
 * stored board file back out to a path on disk. Both import entry points only choose a scope and
 * then share one coroutine, which records the name, derives the content type and runs the whole
 * copy as one blocking job. The export works the other way: it parses the media path, finds the
 * stored file and copies it. Failures come back as the error text of the answer, and work stops at
 * once when no host is running.
 */
#include "desktop/media_commands.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "host/host.hpp"
#include "media/media_async.hpp"
#include "media/media_path.hpp"
#include "media/naming.hpp"
#include "media/store.hpp"
#include "office/error.hpp"
#include "rt/blocking.hpp"
#include "util/log.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "app_lib";
constexpr std::string_view kCannotWrite = "Cannot write {}: {}";

// A path with a NUL in it would reach the system cut short, naming another file.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Why an import stopped: before anything was written (the source did not open), or later.
struct ImportFailure {
  // Decides whether the failure is logged: a source that would not open is only answered, while a
  // later failure also goes to the error log.
  bool opened = false;
  std::string text;
};

// Parameters are taken by value because the coroutine uses them after it suspends; `state` is a
// reference and must outlive the call.
boost::asio::awaitable<Answer> import_local_file(ServerState& state, media::MediaScope scope, std::string file_path) {
  log::info(kTarget, "import_media request scope={} file_path={}", import_scope_text(scope), file_path);
  const auto running = host::running_http_state(*state.services);
  if (!running) co_return std::unexpected(std::string(kNotStarted));
  const std::string file_name = import_file_name(file_path);
  const std::string content_type(media::content_type_for_extension(media::file_extension(file_name)));

  // One job from opening the source to the preview: the copy streams through the store's buffer.
  auto job = [office_dir = running->office_dir, scope, file_name, content_type,
              source_path = fs::path(file_path)]() -> std::expected<media::MediaItem, ImportFailure> {
    // The NUL check comes first, so such a path fails with EINVAL and the file system is not
    // touched.
    auto source = has_nul(source_path.native()) ? std::unexpected(IoError::from_errno(EINVAL))
                                                : media::FileSource::open(source_path);
    if (!source) {
      return std::unexpected(
          ImportFailure{false, media::MediaStoreError{media::MediaStoreError::Kind::ReadFailed, source.error()}.text()});
    }
    auto saved = media::save_media(office_dir, scope, file_name, content_type, *source, std::nullopt);
    if (!saved) return std::unexpected(ImportFailure{true, saved.error().text()});
    return std::move(*saved);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  // Two layers of result are folded into one. A job that could not run at all counts as opened, so
  // that it is logged too.
  std::expected<media::MediaItem, ImportFailure> item =
      done ? std::move(*done) : std::unexpected(ImportFailure{true, done.error().text()});
  if (!item) {
    if (item.error().opened) log::error(kTarget, "import_media failed src={} err={}", file_path, item.error().text);
    co_return std::unexpected(std::move(item.error().text));
  }
  co_return Json::parse(media::to_json(*item));
}

}  // namespace

// Empty and "." parts are skipped, so "/tmp/a.png/" and "/tmp/a.png/." both give "a.png". A path
// that is only a root, or ends in "..", has no usable name and gives "upload".
std::string import_file_name(std::string_view file_path) {
  std::optional<std::string> last;
  for (const fs::path& part : fs::path(file_path).relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part.string();
  }
  if (!last || *last == "..") return "upload";
  return *last;
}

std::string import_scope_text(const media::MediaScope& scope) {
  if (scope.is_index()) return "Index";
  std::string quoted;
  // Quotes and backslashes get a backslash in front, so an id of a"b is written as a\"b and the
  // closing quote stays unambiguous.
  for (const char c : *scope.folder_id) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("Folder(SegmentId(\"{}\"))", quoted);
}

boost::asio::awaitable<Answer> import_media(ServerState& state, std::string folder_id, std::string file_path) {
  // The id is checked before it becomes part of a scope, so a malformed one gets an answer here
  // and does not reach the store.
  if (!media::parse_media_id(folder_id)) co_return std::unexpected(std::string(kNoCaseFile));
  media::MediaScope scope = media::MediaScope::board(std::move(folder_id));  // named: GCC 12 and temporaries in co_await
  co_return co_await import_local_file(state, std::move(scope), std::move(file_path));
}

boost::asio::awaitable<Answer> import_index_media(ServerState& state, std::string file_path) {
  media::MediaScope scope = media::MediaScope::index();
  co_return co_await import_local_file(state, std::move(scope), std::move(file_path));
}

boost::asio::awaitable<Answer> save_media_copy(ServerState& state, std::string media_path, std::string destination) {
  const auto running = host::running_http_state(*state.services);
  if (!running) co_return std::unexpected(std::string(kNotStarted));
  const auto ref = media::parse_media_path(media_path);
  if (!ref) co_return std::unexpected(std::string(kNotBoardFile));
  const fs::path dir = media::media_dir(media::MediaScope::board(ref->folder_id), running->office_dir, ref->kind);
  const auto stored = co_await media::find_stored_media_async(dir, ref->media_id);
  if (!stored) co_return std::unexpected(std::string(kFileGone));

  // Content and permission bits; the destination's folder must exist.
  auto copy = [from = *stored, to = fs::path(destination)]() -> std::optional<IoError> {
    if (has_nul(to.native())) return IoError::from_errno(EINVAL);
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing out of the job.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return IoError{ec, {}};
    return std::nullopt;
  };
  auto copied = co_await rt::run_blocking(std::move(copy));
  // The outer result says whether the job ran, the inner optional holds the copy's own error; an
  // empty inner value is success.
  if (!copied || *copied) {
    const std::string why = copied ? (*copied)->text() : copied.error().text();
    co_return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), destination, why));
  }
  co_return Json();
}

}  // namespace tavrin_host::desktop
