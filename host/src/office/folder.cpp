/*
 * Reads, orders and writes the list of case files as a JSON array. Reading goes from file bytes
 * through parse_folders and read_list to a sort by creation time; writing sends each entry through
 * one field writer, whose layout depends on the JSON writer's style. Both directions share the key
 * constants, so a renamed key changes what is read and written together.
 */
#include "office/folder.hpp"

#include <algorithm>
#include <limits>

#include "json/record_reader.hpp"
#include "office/layout.hpp"
#include "util/fsx.hpp"
#include "util/read_file.hpp"

namespace tavrin_host::folder {
namespace {

constexpr std::string_view kKeyId = "id";
constexpr std::string_view kKeyName = "name";
constexpr std::string_view kKeyColor = "color";
constexpr std::string_view kKeyCreatedAt = "createdAt";
constexpr std::string_view kKeyArchived = "archived";
constexpr std::string_view kKeyIsTemplate = "isTemplate";

// Stops at the first error and returns no partial list, so one bad entry makes the whole list
// unreadable.
json::Result<FolderList> read_list(json::Reader& reader) {
  auto shape = reader.peek_shape();
  if (!shape) return std::unexpected(shape.error());
  // The shape is checked before the array is opened, so that another kind of value gets a message
  // naming what was expected.
  if (*shape != json::Reader::Shape::Array) return std::unexpected(reader.invalid_type("an array of case files"));
  if (auto e = reader.begin_array(); !e) return std::unexpected(e.error());
  FolderList folders;
  bool first = true;
  while (true) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Folder f;
    // Built anew for each element, because the lambda refers to this round's f.
    const json::Field fields[] = {
        json::string_field(kKeyId, f.id),
        json::string_field(kKeyName, f.name),
        json::string_field(kKeyColor, f.color),
        json::unsigned_field(kKeyCreatedAt, std::numeric_limits<std::uint64_t>::max(), "u64",
                             [&](std::uint64_t v) { f.created_at = v; }),
        json::bool_field(kKeyArchived, json::Presence::Defaulted, f.archived),
        json::bool_field(kKeyIsTemplate, json::Presence::Defaulted, f.is_template),
    };
    if (auto r = json::read_record(reader, "a case file", fields); !r) return std::unexpected(r.error());
    folders.push_back(std::move(f));
  }
  // Runs after the last element, so even a list whose entries were all read is refused if this
  // final check fails.
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return folders;
}

}  // namespace

// The values are given by position, so they must follow the field order of Folder; both flags
// start false.
Folder default_folder(std::uint64_t created_at) {
  return {std::string(office::kDefaultFolderId), std::string(kDefaultName), std::string(kDefaultColor), created_at,
          false, false};
}

// No bytes is a success holding none, which differs from an empty list. Empty text is not treated
// as absent and goes through the parser.
std::expected<std::optional<FolderList>, IoError> parse_folders(std::optional<std::string_view> bytes) {
  if (!bytes) return std::nullopt;
  json::Reader reader(*bytes);
  auto folders = read_list(reader);
  if (!folders) return std::unexpected(json::to_io_error(folders.error()));
  return std::optional<FolderList>(std::move(*folders));
}

// Stable, so entries with the same time keep their order: times 5, 3, 5 become 3, 5, 5 with the
// two fives as they stood.
void sort_folders(FolderList& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return a.created_at < b.created_at; });
}

// Despite its name it serves both styles, since the writer passed in decides the layout.
void write_folder_pretty(json::Writer& w, const Folder& f) {
  w.begin_object();
  w.key(kKeyId);
  w.string(f.id);
  w.key(kKeyName);
  w.string(f.name);
  w.key(kKeyColor);
  w.string(f.color);
  w.key(kKeyCreatedAt);
  w.unsigned_int(f.created_at);
  w.key(kKeyArchived);
  w.boolean(f.archived);
  w.key(kKeyIsTemplate);
  w.boolean(f.is_template);
  w.end_object();
}

void write_folder_json(std::string& out, const Folder& folder) {
  json::Writer w(out, json::Writer::Style::Compact);
  write_folder_pretty(w, folder);
}

namespace {

std::string write_list(const FolderList& folders, json::Writer::Style style) {
  std::string out;
  json::Writer w(out, style);
  w.begin_array();
  for (const auto& f : folders) write_folder_pretty(w, f);
  w.end_array();
  return out;
}

}  // namespace

std::string folders_pretty(const FolderList& folders) { return write_list(folders, json::Writer::Style::Pretty); }

std::string folders_compact(const FolderList& folders) { return write_list(folders, json::Writer::Style::Compact); }

// A missing file reads as an empty list, while any other read error is returned, so an unreadable
// file is not mistaken for one without entries.
std::expected<FolderList, IoError> read_folders_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  std::optional<std::string_view> content;
  if (bytes) {
    // A view into bytes, which therefore has to stay alive until parsing is done.
    content = *bytes;
  } else if (!is_not_found(bytes.error())) {
    return std::unexpected(bytes.error());
  }
  auto parsed = parse_folders(content);
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return FolderList{};
  sort_folders(**parsed);
  return std::move(**parsed);
}

// Writes the entries in the order given; sorting happens on reading, not here.
std::expected<void, IoError> write_folders_file(const std::filesystem::path& path, const FolderList& folders) {
  return fsx::write_file_atomically(path, folders_pretty(folders));
}

}  // namespace tavrin_host::folder
