/*
 * Turns the stored state of the card index into plain JSON cards and writes those out as Markdown
 * or as a JSON document. index_cards loads the state into a temporary document, passes each stored
 * object through card_of to give it a fixed set of fields, and sorts the result. Both writers take
 * such a finished list and keep its order, so sorting is done nowhere else. The Markdown writer
 * leaves out blank fields, while the JSON writer passes the cards on as they are.
 */
#include "export/index.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/utf8.hpp"
#include "version.hpp"

namespace tavrin_host::export_ {
namespace {

constexpr std::string_view kLinePrefix = "line:";
constexpr std::string_view kCardTexts[] = {"name", "role", "org", "dept", "note", "photoPath"};

// A missing or unusable "createdAt" counts as 0, so undated lines and cards sort before dated
// ones.
std::uint64_t time_of(const Json& object) {
  if (!object.is_object()) return 0;
  const auto it = object.find("createdAt");
  return it == object.end() ? 0 : whole_number(*it).value_or(0);
}

std::string_view line_label(std::string_view kind) {
  if (kind == "phone") return "Phone";
  if (kind == "email") return "Email";
  if (kind == "signal") return "Signal";
  if (kind == "handle") return "Handle";
  if (kind == "address") return "Address";
  return "Other";
}

// Builds the exported card from the stored object, in which each contact line sits under a "line:"
// key of its own. Text fields that are missing become "" and times 0, so a card has the same keys
// whatever was stored.
Json card_of(const std::string& id, const Json& stored) {
  Json lines = Json::array();
  for (const auto& [key, value] : members_with_prefix(stored, kLinePrefix)) {
    if (!value->is_object()) continue;
    // The prefix is removed as often as it is repeated: "line:line:7" and "line:7" both give the
    // id "7".
    std::string_view line_id = key;
    while (line_id.starts_with(kLinePrefix)) line_id.remove_prefix(kLinePrefix.size());
    Json line = *value;
    // The id from the key replaces any "id" stored inside the line.
    line["id"] = std::string(line_id);
    lines.push_back(std::move(line));
  }
  // A reference to the array inside `lines`, so the sort below works in place.
  auto& list = lines.get_ref<Json::array_t&>();
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    const std::uint64_t ta = time_of(a);
    const std::uint64_t tb = time_of(b);
    // Lines of equal time are ordered by id, which makes the order independent of how the keys
    // were stored.
    return ta != tb ? ta < tb : text_at(a, "id").value_or("") < text_at(b, "id").value_or("");
  });

  Json card = Json::object();
  card["id"] = id;
  for (std::string_view key : kCardTexts) card[std::string(key)] = std::string(text_at(stored, key).value_or(""));
  card["lines"] = std::move(lines);
  card["createdAt"] = time_of(stored);
  const auto updated = stored.find("updatedAt");
  card["updatedAt"] = updated == stored.end() ? 0 : whole_number(*updated).value_or(0);
  return card;
}

}  // namespace

std::expected<std::vector<Json>, std::string> index_cards(std::span<const std::uint8_t> state) {
  ycrdt::Doc doc;
  // An empty state means an index without cards; it is not handed to the decoder.
  if (!state.empty()) {
    // The engine decodes and integrates in one step and leaves nothing behind on failure.
    if (auto applied = doc.apply_update_v1(state); !applied) {
      return std::unexpected(fmt::format("Failed to decode index snapshot: {}", applied.error().text()));
    }
  }
  std::vector<Json> cards;
  const auto root = doc.find_root("cards");
  if (!root || (root->kind() != ycrdt::TypeKind::Unset && root->kind() != ycrdt::TypeKind::Map)) return cards;
  for (const auto& [key, value] : root->as_map().entries()) {
    const Json stored = any_to_json(value);
    if (stored.is_object()) cards.push_back(card_of(key, stored));
  }
  // Sort keys are computed once: the lower-case mapping is the costly part.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(cards.size());
  // Each key carries the position of its card, so the sort moves small pairs and leaves the JSON
  // objects where they are.
  for (std::size_t i = 0; i < cards.size(); ++i) keys.emplace_back(utf8::to_lower(text_at(cards[i], "name").value_or("")), i);
  std::stable_sort(keys.begin(), keys.end(), [&cards](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // The comparison still reads the cards through their positions, so they may be moved out only
    // after the sort has ended.
    return time_of(cards[a.second]) < time_of(cards[b.second]);
  });
  std::vector<Json> sorted;
  sorted.reserve(cards.size());
  for (const auto& [name, i] : keys) sorted.push_back(std::move(cards[i]));
  return sorted;
}

std::string render_index_markdown(std::string_view office_name, const std::vector<Json>& cards,
                                  const std::map<std::string, std::string>& photo_names) {
  std::string out = "# The index\n\n";
  fmt::format_to(std::back_inserter(out), "_Exported {} from the {} office._\n\n", now_text(), office_name);
  for (const Json& card : cards) {
    const std::string_view name = trimmed_text_at(card, "name");
    // A blank name still gets a heading, since the lines that follow need one to belong to.
    fmt::format_to(std::back_inserter(out), "## {}\n", name.empty() ? std::string_view("(no name)") : name);
    auto field = [&](std::string_view key, std::string_view label) {
      if (const std::string_view value = trimmed_text_at(card, key); !value.empty()) {
        fmt::format_to(std::back_inserter(out), "- {}: {}\n", label, value);
      }
    };
    field("role", "Role");
    field("org", "Organization");
    field("dept", "Department");
    if (const auto lines = card.find("lines"); lines != card.end() && lines->is_array()) {
      for (const Json& line : *lines) {
        const std::string_view value = trimmed_text_at(line, "value");
        if (value.empty()) continue;
        fmt::format_to(std::back_inserter(out), "- {}: {}\n", line_label(text_at(line, "kind").value_or("")), value);
      }
    }
    field("note", "Note");
    // The card only tells that a photograph was set; the file name comes from `photo_names`. A
    // card with a "photoPath" but no entry there gets the "(missing media)" line.
    if (!trimmed_text_at(card, "photoPath").empty()) {
      const auto photo = photo_names.find(std::string(trimmed_text_at(card, "id")));
      if (photo != photo_names.end()) {
        fmt::format_to(std::back_inserter(out), "- Photograph: index-media/{}\n", photo->second);
      } else {
        out += "- Photograph: (missing media)\n";
      }
    }
    out += '\n';
  }
  return out;
}

// `cards` is taken by value and moved into the document, so a caller that passes an rvalue avoids
// a copy.
Json index_json(std::string_view office_id, std::string_view office_name, std::vector<Json> cards) {
  Json document = Json::object();
  document["appVersion"] = std::string(kVersion);
  document["cards"] = Json(std::move(cards));
  document["office"] = {{"id", office_id}, {"name", office_name}};
  document["timestamp"] = now_text();
  return document;
}

}  // namespace tavrin_host::export_
