/*
 * Keeps window geometry on disk as a JSON object keyed by window label. Reading is lenient: text
 * that does not parse, a root that is not an object or an entry with a bad number leads to fewer
 * states, not to an error. Writing builds the whole document first and then replaces the file in
 * one step, and it is the direction that reports failure.
 */
#include "desktop/window_state.hpp"

#include <nlohmann/json.hpp>

#include "util/fsx.hpp"
#include "util/read_file.hpp"

namespace tavrin_host::desktop {
namespace {

using Json = nlohmann::ordered_json;

// A saved size must be positive and of a plausible screen.
constexpr int kMaxExtent = 1 << 15;

bool int_in(const Json& j, const char* key, int lo, int hi, int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  // Read as 64 bits and range-checked before narrowing, so 4294967297 is refused instead of
  // turning into 1.
  const auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

WindowStates read_window_states(const std::filesystem::path& file) {
  WindowStates states;
  auto text = read_file(file);
  if (!text) return states;
  // With exceptions off, malformed text gives a discarded value, which the is_object() test below
  // turns away.
  const Json root = Json::parse(*text, nullptr, false);
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    WindowState s;
    if (!int_in(entry, "width", 1, kMaxExtent, s.width) || !int_in(entry, "height", 1, kMaxExtent, s.height)) continue;
    // Positions may be negative, as on a screen left of the main one: -1920 passes, 40000 drops
    // the entry.
    if (!int_in(entry, "x", -kMaxExtent, kMaxExtent, s.x) || !int_in(entry, "y", -kMaxExtent, kMaxExtent, s.y)) continue;
    auto m = entry.find("maximized");
    s.maximized = m != entry.end() && m->is_boolean() && m->get<bool>();
    states.emplace(label, s);
  }
  return states;
}

std::expected<void, std::string> write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y}, {"maximized", s.maximized}};
  }
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  auto written = fsx::write_file_atomically(file, root.dump(2));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace tavrin_host::desktop
