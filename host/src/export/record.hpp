#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <ycrdt/doc.hpp>

#include "office/folder.hpp"

namespace tavrin_host::export_ {

// Objects keep their keys sorted by bytes; non-negative whole numbers are unsigned, negative
// ones signed, everything else a double.
using Json = nlohmann::json;

// One case file's board read out of its stored state, ready to be written.
struct BoardExport {
  std::string office_id;
  std::string office_name;
  std::string board_id;
  std::string board_name;
  std::string board_color;
  std::string created_at;  // time text of the case file's creation
  std::string updated_at;  // time text of the export
  std::vector<Json> objects;                  // the records, each with its "id"
  std::vector<std::string> ordered_object_ids;  // zOrder, each id once at its last place
  std::vector<Json> connections;              // the threads, each with its "id"
  std::map<std::string, std::string> media_names;    // record id -> file name in "media"
  std::map<std::string, std::string> note_markdown;  // record id -> Markdown of the note

  // Appends the Markdown block of one record, with its media name and note Markdown.
  void write_record(std::string_view id, const Json& record, std::string& out) const;
};

// The board in `update` (a whole document as a v1 update; empty for an empty board), read into
// a document of its own. Fails with "Invalid CRDT update bytes: {}".
std::expected<BoardExport, std::string> snapshot_board(std::string_view office_id, std::string_view office_name,
                                                       const folder::Folder& folder, std::span<const std::uint8_t> update);

// A document value as JSON: whole numbers become integers, NaN and infinities null, byte strings
// arrays of bytes, shared types their plain form (XML types their XML text). Values nested
// deeper than the engine reads come out null.
Json any_to_json(const ycrdt::Value& value);
Json any_to_json(const ycrdt::Any& value);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; empty from the year 10000 on.
std::string format_time_text(std::uint64_t millis);
// format_time_text of the real-time clock (0 before the epoch).
std::string now_text();

// `name` with the ASCII letters after its last "." lower-cased, unless that "." comes first.
std::string lowercase_extension(std::string_view name);

// Reads of JSON values shared by the renderings.
// The text under `key` of an object, or none (missing, not a text, not an object).
std::optional<std::string_view> text_at(const Json& value, std::string_view key);
// `value` as a non-negative whole number, or none.
std::optional<std::uint64_t> whole_number(const Json& value);
// text_at trimmed of White_Space, empty when missing.
std::string_view trimmed_text_at(const Json& value, std::string_view key);
// The members of an object whose keys begin with `prefix`, in key order; none for a non-object.
std::vector<std::pair<std::string_view, const Json*>> members_with_prefix(const Json& value, std::string_view prefix);

}  // namespace tavrin_host::export_
