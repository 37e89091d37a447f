/*
 * Renders polls, to-do lists and sign-up lists, whose sub-entries lie beside the record's other
 * fields under prefixed keys. Each renderer appends to the caller's string: it gathers the entries
 * by prefix, puts them in a fixed order and then writes its block. Entries and votes hold views
 * and pointers into the record, so the record must stay alive and unchanged while a block is
 * written. Fields of the wrong type fall back to a default instead of failing.
 */
#include "export/lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "util/utf8.hpp"

namespace tavrin_host::export_ {
namespace {

using Entry = std::pair<std::string_view, const Json*>;

// Keys of `record` that begin with `prefix` and hold an object, in key order; with
// `strip` the id is the key without the prefix, else the whole key.
std::vector<Entry> prefixed_entries(const Json& record, std::string_view prefix, bool strip) {
  std::vector<Entry> out;
  for (const auto& [key, value] : members_with_prefix(record, prefix)) {
    if (value->is_object()) out.emplace_back(strip ? key.substr(prefix.size()) : key, value);
  }
  return out;
}

// Null when `object` is not an object or lacks the key, so callers need one test for both cases.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::uint64_t whole_at(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? 0 : whole_number(*value).value_or(0);
}

// Any number as an unsigned integer: fraction dropped, negatives 0, too large the largest.
std::uint64_t truncated_at(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return 0;
  // is_number_integer() is also true for unsigned values, so this test has to come first. Read as
  // signed, a value above the signed range would come out negative and give 0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return value->get<std::int64_t>() < 0 ? 0 : value->get<std::uint64_t>();
  const double d = value->get<double>();
  // Written as a negated comparison so that NaN gives 0 as well.
  if (!(d > 0)) return 0;
  // The constant is 2^64, the first double that no longer fits; casting it or anything larger
  // would be undefined behaviour.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// The places of a slot, held to 1 to 24, with 1 when the field is missing or not a number. For
// example 0 gives 1, 2.5 gives 3 and 100 gives 24.
std::uint64_t places_of(const Json& slot) {
  const Json* value = member(slot, "places");
  if (value == nullptr || !value->is_number()) return 1;
  if (value->is_number_unsigned()) return std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, 24);
  if (value->is_number_integer()) return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), 1, 24));
  // Halves away from zero; NaN cannot come out of a document.
  return static_cast<std::uint64_t>(std::clamp(std::round(value->get<double>()), 1.0, 24.0));
}

// One voter's choice. `client` is a borrowed view, while the selection is an owned list of option
// indexes.
struct Vote {
  std::string_view client;
  std::vector<std::uint64_t> selection;
};

// Keeps valid option indexes in their given order and drops repeats, so that a voter counts at
// most once per option. With 3 options, [2, 0, 2, 7] becomes [2, 0]. The bound also keeps the
// counting in render_poll inside its array.
std::vector<std::uint64_t> selection_of(const Json& vote, std::size_t options) {
  std::vector<std::uint64_t> out;
  const Json* selected = member(vote, "selectedOptions");
  if (selected == nullptr || !selected->is_array()) return out;
  for (const Json& element : *selected) {
    const auto index = whole_number(element);
    if (index && *index < options && std::find(out.begin(), out.end(), *index) == out.end()) out.push_back(*index);
  }
  return out;
}

// Reduces both vote formats to one vote per client. The older list goes in first and the "vote:"
// keys after it; the stable sort by client keeps that order within a client, and the last of each
// run is kept. If "ann" is in the list with [0] and has "vote:ann" with [1], only [1] counts.
std::vector<Vote> collect_votes(const Json& record, std::size_t options) {
  std::vector<Vote> votes;
  auto older = [&](const Json& element) {
    const auto client = text_at(element, "clientId");
    if (client && !client->empty()) votes.push_back({*client, selection_of(element, options)});
  };
  if (const Json* list = member(record, "votes"); list != nullptr && (list->is_array() || list->is_object())) {
    // Iterating an object visits its values, so the older votes may be stored as an array or as a
    // map.
    for (const Json& element : *list) older(element);
  }
  constexpr std::string_view kVote = "vote:";
  for (const auto& [key, value] : members_with_prefix(record, kVote)) {
    if (key.size() == kVote.size()) continue;
    // A value that is not an object still adds a vote with an empty selection, which overrides
    // that client's older vote.
    votes.push_back({key.substr(kVote.size()), value->is_object() ? selection_of(*value, options) : std::vector<std::uint64_t>{}});
  }
  std::stable_sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) { return a.client < b.client; });
  std::vector<Vote> kept;
  for (std::size_t i = 0; i < votes.size(); ++i) {
    // Another entry of the same client follows, so this one is superseded.
    if (i + 1 < votes.size() && votes[i + 1].client == votes[i].client) continue;
    kept.push_back(std::move(votes[i]));
  }
  return kept;
}

std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A bare pipe would end the table cell: "a|b" is written as "a\|b".
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Stable by `time`, then by the entry's id.
void sort_entries(std::vector<Entry>& entries, std::uint64_t (*time)(const Json&, std::string_view), std::string_view key) {
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const std::uint64_t ta = time(*a.second, key);
    const std::uint64_t tb = time(*b.second, key);
    return ta != tb ? ta < tb : a.first < b.first;
  });
}

}  // namespace

void render_poll(const Json& record, std::string_view heading, std::string& out) {
  fmt::format_to(std::back_inserter(out), "### {}\n\n", heading);
  std::vector<std::string_view> options;
  if (const Json* list = member(record, "options"); list != nullptr && list->is_array()) {
    for (const Json& option : *list) {
      if (option.is_string()) options.emplace_back(option.get_ref<const std::string&>());
    }
  }
  std::vector<std::uint64_t> counts(options.size(), 0);
  for (const Vote& vote : collect_votes(record, options.size())) {
    for (std::uint64_t index : vote.selection) ++counts[index];
  }
  out += "| Option | Votes |\n|---|---|\n";
  for (std::size_t i = 0; i < options.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "| {} | {} |\n", escape_cell(options[i]), counts[i]);
  }
  out += '\n';
}

void render_todo(const Json& record, std::string_view heading, std::string& out) {
  fmt::format_to(std::back_inserter(out), "### {}\n\n", heading);
  // Whole keys serve as ids here. They share one prefix, so ties fall in the same order as they
  // would by bare id.
  std::vector<Entry> items = prefixed_entries(record, "item:", false);
  sort_entries(items, whole_at, "createdAt");
  for (const auto& [key, item] : items) {
    const Json* done = member(*item, "done");
    // Only a JSON true ticks the box. The type test must precede get<bool>(), which throws on
    // other types.
    const bool checked = done != nullptr && done->is_boolean() && done->get<bool>();
    fmt::format_to(std::back_inserter(out), "- [{}] {}\n", checked ? "x" : " ", text_at(*item, "text").value_or(""));
  }
  out += '\n';
}

void render_signup(const Json& record, std::string_view heading, std::string& out) {
  fmt::format_to(std::back_inserter(out), "### {}\n\n", heading);
  std::vector<Entry> slots = prefixed_entries(record, "slot:", true);
  std::vector<Entry> claims = prefixed_entries(record, "claim:", true);
  sort_entries(slots, truncated_at, "createdAt");
  // Claims are ordered by time before they are matched to slots, so the earliest names get the
  // places and later ones become reserves.
  sort_entries(claims, truncated_at, "at");
  for (const auto& [slot_id, slot] : slots) {
    const std::string_view label = trimmed_text_at(*slot, "label");
    const std::string_view when = trimmed_text_at(*slot, "when");
    const std::uint64_t places = places_of(*slot);
    std::vector<std::string_view> names;
    for (const auto& [claim_id, claim] : claims) {
      // A claim without a text "slotId" compares unequal to every slot id and is passed over.
      if (text_at(*claim, "slotId") != slot_id) continue;
      // A claim with a blank name is dropped here and takes up no place.
      if (const std::string_view name = trimmed_text_at(*claim, "name"); !name.empty()) names.push_back(name);
    }
    // Reserves are not counted as taken: three names for 2 places read "2 of 2", with the third
    // listed as a reserve.
    const std::uint64_t taken = std::min<std::uint64_t>(names.size(), places);
    fmt::format_to(std::back_inserter(out), "**{}**{}, {} of {}\n\n", label,
                   when.empty() ? std::string() : fmt::format(" ({})", when), taken, places);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i < places) {
        fmt::format_to(std::back_inserter(out), "{}. {}\n", i + 1, names[i]);
      } else {
        fmt::format_to(std::back_inserter(out), "- Reserve: {}\n", names[i]);
      }
    }
    out += '\n';
  }
}

}  // namespace tavrin_host::export_
