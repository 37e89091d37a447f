/*
 * Assembles a board's Markdown document from its title, its records and its connections. Records
 * are first looked up by id in the stacking order, then a second pass over the object list adds
 * those the order did not reach. Each record goes through BoardExport::write_record, which
 * supplies the media name and the note text filed under its id.
 */
#include "export/markdown.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "export/records.hpp"

namespace tavrin_host::export_ {
namespace {

// An id without an entry gives no value, which the record writer receives as distinct from an
// empty string.
std::optional<std::string> copy_of(const std::map<std::string, std::string>& names, std::string_view id) {
  const auto it = names.find(std::string(id));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::string_view thread_end(const Json& thread, std::string_view key) { return text_at(thread, key).value_or("?"); }

}  // namespace

void BoardExport::write_record(std::string_view id, const Json& record, std::string& out) const {
  render_record_markdown(record, copy_of(media_names, id), copy_of(note_markdown, id), out);
}

std::string export_markdown(const BoardExport& board) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "# {}\n\n", board.board_name);
  fmt::format_to(std::back_inserter(out), "_Exported {} from the {} office, folder id `{}`._\n\n", board.updated_at,
                 board.office_name, board.board_id);

  // The keys and pointers refer into board.objects, which must not change while the index is in
  // use. For a repeated id the last record is the one found.
  std::unordered_map<std::string_view, const Json*> index;
  for (const Json& record : board.objects) {
    if (const auto id = text_at(record, "id")) index.insert_or_assign(*id, &record);
  }
  std::unordered_set<std::string> written;
  if (!board.ordered_object_ids.empty() && !index.empty()) {
    for (const std::string& id : board.ordered_object_ids) {
      const auto it = index.find(id);
      // The stacking order may name ids that have no record; those are skipped.
      if (it == index.end()) continue;
      board.write_record(id, *it->second, out);
      written.insert(id);
    }
  }
  for (const Json& record : board.objects) {
    // A record without a text id cannot be reached through the order, so this pass writes it, with
    // an empty id.
    const std::string_view id = text_at(record, "id").value_or("");
    if (!written.empty() && written.contains(std::string(id))) continue;
    board.write_record(id, record, out);
  }

  if (!board.connections.empty()) {
    out += "\n## Connections\n\n";
    for (const Json& thread : board.connections) {
      fmt::format_to(std::back_inserter(out), "- `{}` \u2192 `{}`\n", thread_end(thread, "sourceObjectId"),
                     thread_end(thread, "targetObjectId"));
    }
  }
  return out;
}

}  // namespace tavrin_host::export_
