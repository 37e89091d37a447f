#pragma once

#include <expected>
#include <string>

#include "export/record.hpp"

namespace tavrin_host::export_ {

// The board as data: "appVersion", "board", "connections", "objects", "office",
// "orderedObjectIds", "timestamp".
Json export_json(const BoardExport& board);

// The file form of an export's JSON document: two-space indent, no final line feed.
// Fails with the writer's text.
std::expected<std::string, std::string> render_json(const Json& document);

}  // namespace tavrin_host::export_
