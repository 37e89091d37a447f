/*
 * Turns board documents into the counts shown for each folder. folder_stats loads the folder list,
 * fetches the state of every board that is not archived, and gives its bytes to count_board, which
 * decodes them into a scratch document and walks the "objects" and "connections" maps. The results
 * gather in a map by id and are written out as one JSON object. A board whose state cannot be
 * fetched is logged and left out, so it does not fail the whole answer.
 */
#include "api/folder_stats.hpp"

#include <map>
#include <ycrdt/doc.hpp>

#include "export/records.hpp"
#include "json/writer.hpp"
#include "rooms/portraits.hpp"
#include "sync/room_state.hpp"
#include "util/log.hpp"

namespace tavrin_host::host {

namespace {

using http_server::Request;
using http_server::Response;

constexpr std::string_view kCannotRead = "Cannot read folders.json: {}";
constexpr std::string_view kSnapshotFailed = "Failed to snapshot board {} for stats: {}";

// A linear search that returns the first match; the pointer is good only as long as the record is.
const ycrdt::Any* field(const ycrdt::Any::Object& record, std::string_view key) {
  for (const auto& [k, v] : record) {
    if (k == key) return &v;
  }
  return nullptr;
}

// A missing key and a value that is not a string give the same empty result. The view points into
// the record, so callers copy what they keep.
std::optional<std::string_view> text_field(const ycrdt::Any::Object& record, std::string_view key) {
  const auto* v = field(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// Checks the shape, not the calendar: 2024-13-99 passes, while 2024-1-05 fails with 9 characters.
// The length test comes first because the indexing below relies on it.
bool is_event_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  return true;
}

// Several types can share a counter, and a type not listed gives null: such a record still counts
// in object_count but in no counter of its own.
std::uint32_t* counter_for(FolderStats& s, std::string_view type) {
  if (type == "text" || type == "label") return &s.note_count;
  if (type == "image" || type == "video") return &s.media_count;
  if (type == "pinMap") return &s.pin_map_count;
  if (type == "poll") return &s.poll_count;
  if (type == "todo") return &s.todo_count;
  if (type == "folderLink") return &s.link_count;
  if (type == "event") return &s.event_count;
  if (type == "contactCard") return &s.contact_count;
  if (type == "signup") return &s.signup_count;
  if (type == "document") return &s.document_count;
  return nullptr;
}

std::optional<ycrdt::MapRef> root_map(const ycrdt::Doc& doc, std::string_view name) {
  auto root = doc.find_root(name);
  // A root read from an update has no type until it is first used as one.
  if (!root || (root->kind() != ycrdt::TypeKind::Map && root->kind() != ycrdt::TypeKind::Unset)) return std::nullopt;
  return root->as_map();
}

// Records of type "folder" are skipped whole, their updatedAt included. A text, a label, an image
// and a folder give object_count 3, note_count 2 and media_count 1. A record without a type still
// counts as an object.
void count_record(FolderStats& s, const ycrdt::Any::Object& record) {
  const auto type = text_field(record, "type");
  if (type == "folder") return;
  ++s.object_count;
  if (type) {
    if (auto* counter = counter_for(s, *type)) ++*counter;
    if (*type == "event") {
      // An event with a missing or malformed date is already in event_count but does not join the
      // events list, so the count can exceed the list's length.
      if (auto date = text_field(record, "date"); date && is_event_date(*date)) {
        s.events.push_back(FolderEvent{std::string(*date), std::string(text_field(record, "repeat").value_or("none")),
                                       std::string(export_::normalize_event_type(text_field(record, "eventType")))});
      }
    }
  }
  s.last_updated_at = std::max(s.last_updated_at, portraits::read_millis_field(record, "updatedAt"));
}

}  // namespace

FolderStats count_board(std::span<const std::uint8_t> state) {
  FolderStats s;
  if (state.empty()) return s;
  ycrdt::Doc doc;
  // An empty or undecodable state returns the zeros that s starts with.
  if (!doc.apply_update_v1(state)) return s;
  if (auto objects = root_map(doc, "objects")) {
    for (const auto& [key, value] : objects->entries()) {
      const ycrdt::Any json = ycrdt::to_json(value);
      if (json.is_object()) count_record(s, json.as_object());
    }
  }
  if (auto connections = root_map(doc, "connections")) {
    for (const auto& [key, value] : connections->entries()) {
      // Counted before the value is looked at, unlike objects: a connection that is not a JSON
      // object still counts, it just brings no time.
      ++s.connection_count;
      const ycrdt::Any json = ycrdt::to_json(value);
      if (json.is_object()) {
        s.last_updated_at = std::max(s.last_updated_at, portraits::read_millis_field(json.as_object(), "updatedAt"));
      }
    }
  }
  return s;
}

void write_folder_stats(std::string& out, const FolderStats& s) {
  json::Writer w(out, json::Writer::Style::Compact);
  w.begin_object();
  // The order of this table is the order of the keys in the output.
  const std::pair<std::string_view, std::uint32_t> counts[] = {
      {"objectCount", s.object_count},   {"noteCount", s.note_count},         {"mediaCount", s.media_count},
      {"pinMapCount", s.pin_map_count},  {"pollCount", s.poll_count},         {"todoCount", s.todo_count},
      {"linkCount", s.link_count},       {"eventCount", s.event_count},       {"contactCount", s.contact_count},
      {"signupCount", s.signup_count},   {"documentCount", s.document_count}, {"connectionCount", s.connection_count}};
  for (const auto& [key, value] : counts) {
    w.key(key);
    w.unsigned_int(value);
  }
  w.key("lastUpdatedAt");
  w.unsigned_int(s.last_updated_at);
  w.key("events");
  w.begin_array();
  for (const auto& e : s.events) {
    w.begin_object();
    w.key("date");
    w.string(e.date);
    w.key("repeat");
    w.string(e.repeat);
    w.key("eventType");
    w.string(e.event_type);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

boost::asio::awaitable<Response> folder_stats(const ApiState& api, Request&) {
  auto list = co_await folder::load_folders(*api.folders);
  if (!list) {
    log::error(kHttpTarget, kCannotRead, list.error().text());
    co_return http_server::json_response(http_server::http::status::internal_server_error, "{}");
  }
  // An ordered map, so the keys of the answer come out sorted by id.
  std::map<std::string, FolderStats> by_id;
  for (const auto& f : *list) {
    if (f.archived) continue;
    auto state = co_await board_state(*api.services.rooms, f.id);
    if (!state) {
      log::warn(kHttpTarget, kSnapshotFailed, f.id, state.error().text());
      continue;
    }
    by_id.insert_or_assign(f.id, count_board(state->update));
  }
  // Each Writer here writes a single value, the id or the stats, so the braces, commas and colons
  // between them are added by hand. The id goes through a Writer to be quoted as a JSON string.
  std::string body = "{";
  bool first = true;
  for (const auto& [id, stats] : by_id) {
    if (!first) body += ',';
    first = false;
    json::Writer key_writer(body, json::Writer::Style::Compact);
    key_writer.string(id);
    body += ':';
    write_folder_stats(body, stats);
  }
  body += '}';
  co_return http_server::json_response(http_server::http::status::ok, std::move(body));
}

}  // namespace tavrin_host::host
