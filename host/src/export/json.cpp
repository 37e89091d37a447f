/*
 * Builds the JSON document of a board from the fields of a BoardExport and, as a separate step,
 * turns a JSON document into text. The timestamp is the board's own update time, not the time of
 * the call, so exporting an unchanged board again gives the same document.
 */
#include "export/json.hpp"

#include "version.hpp"

namespace tavrin_host::export_ {

Json export_json(const BoardExport& board) {
  Json document = Json::object();
  document["appVersion"] = std::string(kVersion);
  document["board"] = {{"color", board.board_color},
                       {"createdAt", board.created_at},
                       {"id", board.board_id},
                       {"name", board.board_name},
                       {"updatedAt", board.updated_at}};
  document["connections"] = Json(board.connections);
  document["objects"] = Json(board.objects);
  document["office"] = {{"id", board.office_id}, {"name", board.office_name}};
  document["orderedObjectIds"] = Json(board.ordered_object_ids);
  document["timestamp"] = board.updated_at;
  return document;
}

std::expected<std::string, std::string> render_json(const Json& document) {
  // dump() throws when a string is not valid UTF-8; the exception is turned into an error value
  // here.
  try {
    return document.dump(2);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tavrin_host::export_
