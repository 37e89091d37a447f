#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/media_types.hpp"

// What the two media routes answer, as pure decisions: which file, and which headers go on the
// static-file responder's answer. The responder itself (HEAD, ranges, conditions) is the router's.
namespace tavrin_host::media {

// The query of a media route, read as URL-encoded form data.
struct MediaQuery {
  bool original = false;            // the key is present, whatever its value
  std::optional<std::string> name;  // the offered download name
};

// `original` or `name` given twice; the message is answered as plain text with 400.
struct QueryError {
  std::string message;
};
std::expected<MediaQuery, QueryError> parse_media_query(std::string_view raw_query);

// A request whose path and query were read.
struct MediaRequest {
  MediaScope scope;
  MediaKind kind;
  std::string id;
  MediaQuery query;
};
// 400 with an empty body: a kind other than the three folder names, or an id outside the id rule.
struct BadMediaPath {};
using MediaRequestOutcome = std::variant<MediaRequest, QueryError, BadMediaPath>;

// Reads the path parameters (`folder_id` none for the index route) and the raw query (the text
// after "?"); a query error wins over a path error.
MediaRequestOutcome read_media_request(std::optional<std::string_view> folder_id, std::string_view kind,
                                       std::string_view id, std::string_view raw_query);

// The file to hand to the static-file responder, and the type it is served under.
struct ChosenMedia {
  std::filesystem::path path;
  std::string content_type;
};

// The preview unless `original` is asked for or there is none, else the stored file; none
// answers 404 with an empty body (so does a file the responder then cannot open). Blocking.
std::optional<ChosenMedia> choose_media_file(const std::filesystem::path& office_dir, const MediaRequest& request);

struct HeaderField {
  std::string name;
  std::string value;

  bool operator==(const HeaderField&) const = default;
};

// Whether the responder's answer gets `media_headers`: 2xx and 304; any other status passes unchanged.
bool takes_media_headers(unsigned status);

// Content-Type, Content-Disposition (when there is one), X-Content-Type-Options for documents,
// Content-Security-Policy for SVG, Cache-Control by scope; each replaces the responder's value.
std::vector<HeaderField> media_headers(const MediaRequest& request, const ChosenMedia& chosen);

// The offered name: after the last "/" or "\", control characters dropped, at most 120
// characters, white space trimmed; none when nothing is left.
std::optional<std::string> download_name(std::string_view name);

// The name's UTF-8 bytes for filename*=UTF-8''…: letters, digits and !#$&+-.^_`|~ kept, the rest %XX.
std::string encode_ext_value(std::string_view name);

// "inline" or "attachment" with an optional encoded name, or none for a picture or video without a name.
std::optional<std::string> content_disposition(MediaKind kind, std::string_view content_type,
                                               const std::optional<std::string>& name);

}  // namespace tavrin_host::media
