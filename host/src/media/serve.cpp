/*
 * Turns a media request into a file to send and the headers to send with it. The path parts and
 * the query are checked first, then the preview or the stored file is chosen together with its
 * content type, and the headers follow from both. No state is kept between these steps, so the
 * headers must be built from the same request that chose the file.
 */
#include "media/serve.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "http/percent.hpp"
#include "media/naming.hpp"
#include "media/store.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepeatedKey = "Invalid query: the key {} is given more than once.";
constexpr std::string_view kOriginalKey = "original";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kDispositionWithName = "{}; filename*=UTF-8''{}";
constexpr std::string_view kInline = "inline";
constexpr std::string_view kAttachment = "attachment";
constexpr std::string_view kSvg = "image/svg+xml";
constexpr std::size_t kMaxNameChars = 120;

// "+" is a space; a "%" without two hex digits stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  // Decoding comes first, because percent escapes can themselves produce bytes that are not UTF-8.
  return repair_utf8(http_server::percent_decode(text, /*plus_is_space=*/true));
}

// The characters that may stand unescaped in an extended header value such as filename*; the rest
// are percent-encoded.
bool is_attr_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::expected<MediaQuery, QueryError> parse_media_query(std::string_view raw_query) {
  MediaQuery query;
  bool have_name = false;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    // The case without "&" needs its own branch: npos + 1 wraps to 0, and the loop would read the
    // same text for ever.
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Keys are compared after decoding, so "n%61me" is the key name and also counts as a repeat of
    // it.
    const std::string key = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    // The key's presence is enough; its value is not looked at. Keys other than these two are
    // skipped, even when repeated.
    if (key == kOriginalKey) {
      if (query.original) return std::unexpected(QueryError{fmt::format(fmt::runtime(kRepeatedKey), kOriginalKey)});
      query.original = true;
    } else if (key == kNameKey) {
      if (have_name) return std::unexpected(QueryError{fmt::format(fmt::runtime(kRepeatedKey), kNameKey)});
      have_name = true;
      query.name = value;
    }
  }
  return query;
}

MediaRequestOutcome read_media_request(std::optional<std::string_view> folder_id, std::string_view kind,
                                       std::string_view id, std::string_view raw_query) {
  std::optional<std::string> folder;
  if (folder_id) folder = parse_media_id(*folder_id);
  const auto media_kind = parse_media_kind(kind);
  const auto media_id = parse_media_id(id);
  // A folder id that was given but did not parse must fail here; otherwise its empty result would
  // read as the index.
  const bool path_ok = (!folder_id || folder) && media_kind && media_id;

  auto query = parse_media_query(raw_query);
  // Comes before the path check, so a request wrong in both reports its query.
  if (!query) return query.error();
  if (!path_ok) return BadMediaPath{};
  return MediaRequest{folder ? MediaScope::board(*folder) : MediaScope::index(), *media_kind, *media_id, *query};
}

std::optional<ChosenMedia> choose_media_file(const fs::path& office_dir, const MediaRequest& request) {
  const fs::path dir = media_dir(request.scope, office_dir, request.kind);
  std::optional<fs::path> path;
  if (!request.query.original) {
    const fs::path preview = dir / preview_file_name(request.id);
    // Any failure of stat counts as no preview, and the stored file is served instead.
    struct stat st {};
    if (::stat(preview.c_str(), &st) == 0) path = preview;
  }
  if (!path) path = find_stored_media(dir, request.id);
  if (!path) return std::nullopt;

  // Taken from the chosen file, not the stored one: a preview is served as image/jpeg even if the
  // original is a PNG.
  std::string type(content_type_for_file_name(path->filename().native()));
  // Documents of text are shown as plain UTF-8 text, never rendered.
  if (request.kind == MediaKind::Files && media_type_essence(type).starts_with("text/") && is_inline_safe(type))
    type = kPlainText;
  return ChosenMedia{std::move(*path), std::move(type)};
}

// 304 is included because its headers refresh the response that a cache already holds.
bool takes_media_headers(unsigned status) { return (status >= 200 && status < 300) || status == 304; }

std::vector<HeaderField> media_headers(const MediaRequest& request, const ChosenMedia& chosen) {
  std::vector<HeaderField> fields;
  fields.push_back({"Content-Type", chosen.content_type});
  // A name with nothing left after cleaning is treated like no name at all.
  const auto name = request.query.name ? download_name(*request.query.name) : std::nullopt;
  if (auto disposition = content_disposition(request.kind, chosen.content_type, name))
    fields.push_back({"Content-Disposition", std::move(*disposition)});
  if (request.kind == MediaKind::Files) fields.push_back({"X-Content-Type-Options", "nosniff"});
  // A bare sandbox keeps script in the SVG from running when it is opened as a page of its own.
  if (chosen.content_type == kSvg) fields.push_back({"Content-Security-Policy", "sandbox"});
  // no-cache still lets a browser store the file but makes it ask again before each use; 86400
  // seconds is one day.
  fields.push_back({"Cache-Control", request.scope.is_index() ? "no-cache" : "max-age=86400"});
  return fields;
}

std::optional<std::string> download_name(std::string_view name) {
  // Both separators count, so "C:\scans\a.pdf" is cut to "a.pdf".
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string kept;
  std::size_t chars = 0;
  std::size_t pos = 0;
  // The limit counts characters, not bytes, so the cut cannot split one. Dropped control
  // characters do not use it up.
  while (pos < name.size() && chars < kMaxNameChars) {
    const char32_t c = utf8::next(name, pos);
    if (utf8::is_control(c)) continue;
    utf8::append(kept, c);
    ++chars;
  }
  const std::string_view trimmed = utf8::trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string encode_ext_value(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // Made unsigned first: a negative char would index outside kHex. The two bytes of "é" come out
    // as "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (is_attr_char(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Files always get a disposition, with or without a name. Images and videos get one only to carry
// a name, and it is then inline.
std::optional<std::string> content_disposition(MediaKind kind, std::string_view content_type,
                                               const std::optional<std::string>& name) {
  std::string_view disposition = kInline;
  if (kind == MediaKind::Files) {
    disposition = is_inline_safe(content_type) ? kInline : kAttachment;
    if (!name) return std::string(disposition);
  }
  if (!name) return std::nullopt;
  return fmt::format(fmt::runtime(kDispositionWithName), disposition, encode_ext_value(*name));
}

}  // namespace tavrin_host::media
