/*
 * Turns a stored CRDT update into a BoardExport and holds the JSON and text helpers used on the
 * way. snapshot_board loads the update into a document of its own, then reads the object map, the
 * connection map and the z-order array from the document's roots. Map values pass through
 * any_to_json, which settles how numbers are stored, and objects among them get their map key as
 * "id". Text records also pull in their note from a separate root named after the record. A root
 * that is absent or of another kind leaves its part of the board empty.
 */
#include "export/record.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "export/note.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::export_ {
namespace {

constexpr std::string_view kObjects = "objects";
constexpr std::string_view kConnections = "connections";
constexpr std::string_view kZOrder = "zOrder";
constexpr std::string_view kNotePrefix = "note:";
constexpr std::uint64_t kLastMillisOf9999 = 253402300799999ULL;

// Days since 1970-01-01 to a proleptic Gregorian date.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Counts in 400-year eras of 146097 days that start on 1 March, so a leap day falls at the end of
// a year, and January and February need the year raised by one at the end. Day 0 becomes 719468:
// era 4, day 135080 of the era, year 369, day 306 of that year, month index 10, which gives 1
// January of 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Converting a double outside the int64 range is undefined behaviour, so both ends are cut off
// first. The upper bound is written as 2^63 because the largest int64 has no exact double.
std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Json json_integer(std::int64_t value) {
  if (value >= 0) return Json(static_cast<std::uint64_t>(value));
  return Json(value);
}

// A map entry's value as JSON, with its key as "id" when it is an object.
Json entry_json(const std::string& key, const ycrdt::Value& value) {
  Json out = any_to_json(value);
  // Replaces an "id" the value already carries; a value that is no object gets none.
  if (out.is_object()) out["id"] = key;
  return out;
}

std::optional<ycrdt::MapRef> root_map(const ycrdt::Doc& doc, std::string_view name) {
  auto root = doc.find_root(name);
  if (!root) return std::nullopt;
  // A root whose kind is still unset is read as a map too; one of another kind counts as absent.
  if (root->kind() != ycrdt::TypeKind::Unset && root->kind() != ycrdt::TypeKind::Map) return std::nullopt;
  return root->as_map();
}

// Keeps each id at its last position: a, b, a gives the last indices a=2 and b=1, and so the
// result b, a. The map's keys are views into `ids`, so the strings are copied out, not moved,
// while it is in use.
std::vector<std::string> last_places(std::vector<std::string> ids) {
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < ids.size(); ++i) last[ids[i]] = i;
  std::vector<std::string> out;
  out.reserve(last.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (last[ids[i]] == i) out.push_back(ids[i]);
  }
  return out;
}

Json json_number(double value) {
  const std::int64_t n = saturating_i64(value);
  if (static_cast<double>(n) == value) return json_integer(n);
  if (std::isfinite(value)) return Json(value);
  return Json(nullptr);
}

}  // namespace

Json any_to_json(const ycrdt::Any& value) {
  using Kind = ycrdt::Any::Kind;
  switch (value.kind()) {
    case Kind::Undefined:
    case Kind::Null: return Json(nullptr);
    case Kind::Boolean: return Json(value.as_bool());
    case Kind::Integer: return json_number(static_cast<double>(value.as_integer()));
    case Kind::Float32: return json_number(static_cast<double>(value.as_float32()));
    case Kind::Float64: return json_number(value.as_float64());
    // Skips the detour through double, which would round values beyond 2^53.
    case Kind::BigInt: return json_integer(value.as_bigint());
    case Kind::String: return Json(value.as_string());
    case Kind::Bytes: {
      Json out = Json::array();
      for (std::uint8_t b : value.as_bytes()) out.push_back(static_cast<std::uint64_t>(b));
      return out;
    }
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& element : value.as_array()) out.push_back(any_to_json(element));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.as_object()) out[key] = any_to_json(member);
      return out;
    }
  }
  return Json(nullptr);
}

Json any_to_json(const ycrdt::Value& value) { return any_to_json(ycrdt::to_json(value)); }

std::string format_time_text(std::uint64_t millis) {
  if (millis > kLastMillisOf9999) return {};
  const std::uint64_t seconds = millis / 1000;
  const auto days = static_cast<std::int64_t>(seconds / 86400);
  const std::uint64_t of_day = seconds % 86400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60, millis % 1000);
}

std::string now_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return format_time_text(millis < 0 ? 0 : static_cast<std::uint64_t>(millis));
}

std::string lowercase_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string out(name);
  if (dot == std::string_view::npos || dot == 0) return out;
  for (std::size_t i = dot + 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// The view points into `value`, which must outlive it unchanged.
std::optional<std::string_view> text_at(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // nlohmann keeps signed and unsigned integers apart, so a non-negative number held as signed is
  // accepted here.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::string_view trimmed_text_at(const Json& value, std::string_view key) {
  return utf8::trim_white_space(text_at(value, key).value_or(std::string_view()));
}

std::vector<std::pair<std::string_view, const Json*>> members_with_prefix(const Json& value, std::string_view prefix) {
  std::vector<std::pair<std::string_view, const Json*>> out;
  if (!value.is_object()) return out;
  const auto& members = value.get_ref<const Json::object_t&>();
  // Keys are sorted, so those with the prefix stand side by side: the walk starts at the first key
  // not below the prefix and stops at the first that lacks it. The views and pointers returned
  // refer into `value`.
  for (auto it = members.lower_bound(prefix); it != members.end() && it->first.starts_with(prefix); ++it) {
    out.emplace_back(it->first, &it->second);
  }
  return out;
}

std::expected<BoardExport, std::string> snapshot_board(std::string_view office_id, std::string_view office_name,
                                                       const folder::Folder& folder, std::span<const std::uint8_t> update) {
  ycrdt::Doc doc;
  if (!update.empty()) {
    // The engine decodes and integrates in one step and leaves nothing behind on failure.
    if (auto applied = doc.apply_update_v1(update); !applied) {
      return std::unexpected(fmt::format("Invalid CRDT update bytes: {}", applied.error().text()));
    }
  }

  BoardExport board;
  board.office_id = office_id;
  board.office_name = office_name;
  board.board_id = folder.id;
  board.board_name = folder.name;
  board.board_color = folder.color;
  board.created_at = format_time_text(folder.created_at);
  board.updated_at = now_text();

  if (auto objects = root_map(doc, kObjects)) {
    for (const auto& [key, value] : objects->entries()) {
      Json record = entry_json(key, value);
      if (record.is_object() && text_at(record, "type") == std::string_view("text")) {
        // The note of object "a1" is looked up in the root "note:a1".
        if (auto root = doc.find_root(std::string(kNotePrefix) + key);
            root && (root->kind() == ycrdt::TypeKind::Unset || root->kind() == ycrdt::TypeKind::XmlFragment)) {
          const ycrdt::XmlFragmentRef fragment = root->as_xml_fragment();
          std::string xml = fragment.to_string();
          // An empty note leaves the record's own "content" as it was and adds no Markdown entry.
          if (!xml.empty()) {
            record["content"] = std::move(xml);
            board.note_markdown[key] = note_to_markdown(fragment);
          }
        }
      }
      board.objects.push_back(std::move(record));
    }
  }
  if (auto connections = root_map(doc, kConnections)) {
    for (const auto& [key, value] : connections->entries()) board.connections.push_back(entry_json(key, value));
  }
  if (auto root = doc.find_root(kZOrder);
      root && (root->kind() == ycrdt::TypeKind::Unset || root->kind() == ycrdt::TypeKind::Array)) {
    std::vector<std::string> ids;
    for (const auto& value : root->as_array().values()) {
      // Entries that are not strings are passed over; ids are not matched against the objects.
      const auto* any = std::get_if<ycrdt::Any>(&value);
      if (any != nullptr && any->is_string()) ids.push_back(any->as_string());
    }
    board.ordered_object_ids = last_places(std::move(ids));
  }
  return board;
}

}  // namespace tavrin_host::export_
