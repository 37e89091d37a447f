#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/record.hpp"

namespace tavrin_host::export_ {

// The index's cards from its whole state (a v1 update): each with "createdAt", "dept", "id",
// "lines", "name", "note", "org", "photoPath", "role", "updatedAt", sorted by lower-cased name
// and creation time. Fails with "Failed to decode index snapshot: {}".
std::expected<std::vector<Json>, std::string> index_cards(std::span<const std::uint8_t> state);

// The index as Markdown; `photo_names` maps a card id to its photograph's file name in "index-media".
std::string render_index_markdown(std::string_view office_name, const std::vector<Json>& cards,
                                  const std::map<std::string, std::string>& photo_names);

// The index JSON document: "appVersion", "cards", "office" ("id", "name"), "timestamp" (now).
Json index_json(std::string_view office_id, std::string_view office_name, std::vector<Json> cards);

}  // namespace tavrin_host::export_
