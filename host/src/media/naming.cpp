/*
 * Derives stored names and content types from file names, and decides which types may be shown in
 * place. The extension links the steps: it is picked from the uploaded name, put behind the id in
 * the stored name, and later read back from there to find the content type. Nothing else about the
 * type is kept in the name, so an upload without a usable extension is served as an octet stream.
 */
#include "media/naming.hpp"

#include <array>
#include <utility>

#include "util/ids.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::media {
namespace {

constexpr std::size_t kMaxExtension = 12;
constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys must be lower case, since the lookup lowers the extension before comparing. The array size
// must match the list: a spare entry would be a pair of empty views, and an empty extension would
// then match it and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kContentTypes{{
    {"md", "text/markdown; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"ogg", "video/ogg"},
    {"ogv", "video/ogg"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"zip", "application/zip"},
}};

// Ranges are compared by hand, so the locale has no say and bytes beyond ASCII do not pass as
// letters.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The last component of a "/"-separated path, skipping empty and "." components.
std::string_view last_component(std::string_view name) {
  // Works from the end: for "a/b/./" it drops the empty part, then the ".", and returns "b".
  while (!name.empty()) {
    const std::size_t slash = name.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (!part.empty() && part != ".") return part;
    if (slash == std::string_view::npos) break;
    name = name.substr(0, slash);
  }
  return {};
}

}  // namespace

std::string file_extension(std::string_view name) {
  const std::string_view component = last_component(name);
  if (component.empty() || component == "..") return {};
  const std::size_t dot = component.rfind('.');
  // A dot in front marks a hidden name, not an extension. Only the last dot counts, so "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = component.substr(dot + 1);
  if (ext.empty() || ext.size() > kMaxExtension) return {};
  // The extension goes into a name on disk, so one odd character rejects it whole instead of being
  // stripped out.
  for (char c : ext) {
    if (!is_ascii_alnum(c)) return {};
  }
  return ascii_lowered(ext);
}

std::string media_file_name(std::string_view id, std::string_view name) {
  std::string stored(id);
  const std::string ext = file_extension(name);
  if (!ext.empty()) {
    stored += '.';
    stored += ext;
  }
  return stored;
}

std::string_view content_type_for_extension(std::string_view extension) {
  const std::string lowered = ascii_lowered(extension);
  // The view returned points to the table's static text, not into the local lowered, so it stays
  // valid after the call.
  for (const auto& [ext, type] : kContentTypes) {
    if (ext == lowered) return type;
  }
  return kOctetStream;
}

std::string_view content_type_for_file_name(std::string_view file_name) {
  const std::string_view component = last_component(file_name);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string_view ext = component.substr(dot + 1);
  // Repair changes only ill-formed text, so a difference means that the extension is not valid
  // UTF-8.
  if (repair_utf8(ext) != ext) return kOctetStream;
  return content_type_for_extension(ext);
}

std::string_view media_type_essence(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  // Without a ";" the position is npos, and substr then takes the whole text.
  return utf8::trim_white_space(content_type.substr(0, semi));
}

bool is_inline_safe(std::string_view content_type) {
  const std::string_view essence = media_type_essence(content_type);
  if (essence == "text/csv" || essence == "text/plain" || essence == "text/markdown" || essence == "application/pdf")
    return true;
  // SVG is left out because it can carry script.
  if (essence.starts_with("image/")) return essence != "image/svg+xml";
  return essence.starts_with("video/");
}

std::optional<std::string> parse_media_id(std::string_view text) { return parse_id(text); }

std::string repair_utf8(std::string_view text) {
  std::string out;
  // Only a first guess: U+FFFD takes three bytes and may stand for a single bad one, so the result
  // can outgrow it.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) utf8::append(out, utf8::next(text, pos));
  return out;
}

}  // namespace tavrin_host::media
