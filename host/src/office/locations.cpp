/*
 * Brings paths into a comparable form and answers two questions about where an office lies:
 * whether it nests with a known office, and whether a syncing service's folder holds it. Both
 * answers first go through normalize_path, which asks the file system, and then compare whole path
 * components from split, so the result depends on the links and directories present at the time of
 * the call.
 */
#include "office/locations.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace tavrin_host::office {
namespace {

namespace fs = std::filesystem;

// A path split the way we compare paths: an optional root, then ordinary names and "..";
// "." components, repeated and trailing separators dropped.
struct Parts {
  bool absolute = false;
  std::vector<std::string> names;

  fs::path join() const {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += '/';
      out += names[i];
    }
    return out;
  }
};

// Works on the text alone and keeps ".." as a name. For example, "/a//./b/" becomes absolute with
// the names "a" and "b", and "a/../b" keeps all three names.
Parts split(const fs::path& path) {
  const std::string& raw = path.native();
  Parts parts;
  parts.absolute = !raw.empty() && raw.front() == '/';
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    const auto next = raw.find('/', pos);
    const auto end = next == std::string::npos ? raw.size() : next;
    const std::string name = raw.substr(pos, end - pos);
    if (!name.empty() && name != ".") parts.names.push_back(name);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return parts;
}

std::optional<fs::path> resolve(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  // With a null buffer realpath allocates the result itself, so it must be given back with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// Names are compared whole: "/a/b" is a prefix of "/a/b/c" but not of "/a/bc". Equal paths count
// as prefixes too, which is why overlapping_office sorts them out beforehand.
bool is_prefix(const Parts& shorter, const Parts& longer) {
  if (shorter.absolute != longer.absolute || shorter.names.size() > longer.names.size()) return false;
  for (std::size_t i = 0; i < shorter.names.size(); ++i) {
    if (shorter.names[i] != longer.names[i]) return false;
  }
  return true;
}

std::string lower_ascii_text(std::string_view raw) {
  std::string out;
  std::size_t pos = 0;
  while (pos < raw.size()) utf8::append(out, utf8::next(raw, pos));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

fs::path normalize_path(const fs::path& path) {
  Parts candidate = split(path);
  std::vector<std::string> set_aside;
  while (true) {
    if (auto resolved = resolve(candidate.join())) {
      fs::path result = *resolved;
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) result /= *it;
      return result;
    }
    // A ".." cannot be set aside like a name, because what it means depends on the directory
    // before it. In that case, or when no leading part resolves, the path is just tidied as text.
    if (candidate.names.empty() || candidate.names.back() == "..") break;
    // Names are collected from the end and put back in reverse. If just "/data" exists,
    // "/data/x/y" sets aside "y", then "x", and returns "/data/x/y".
    set_aside.push_back(candidate.names.back());
    candidate.names.pop_back();
  }
  return split(path).join();
}

std::optional<fs::path> overlapping_office(const fs::path& path, std::span<const fs::path> known) {
  const Parts target = split(normalize_path(path));
  for (const auto& office : known) {
    const fs::path normal = normalize_path(office);
    const Parts other = split(normal);
    if (target.absolute == other.absolute && target.names == other.names) continue;
    if (is_prefix(target, other) || is_prefix(other, target)) return normal;
  }
  return std::nullopt;
}

std::optional<std::string_view> cloud_sync_provider(const fs::path& path) {
  bool library = false;
  for (const auto& raw : split(normalize_path(path)).names) {
    if (raw == "..") continue;
    const std::string name = lower_ascii_text(raw);
    if (name == "library") {
      library = true;
      continue;
    }
    if (name == "dropbox") return "Dropbox";
    // This name counts only when a "library" component came earlier in the path; the walk runs
    // from the root downwards and the first match decides.
    if (name == "mobile documents" && library) return "iCloud Drive";
    if (name.starts_with("onedrive")) return "OneDrive";
    if (name == "my drive" || name == "google drive" || name == "googledrive") return "Google Drive";
    if (name == "icloud drive") return "iCloud Drive";
    if (name.starts_with("com~apple~clouddocs")) return "iCloud Drive";
  }
  return std::nullopt;
}

}  // namespace tavrin_host::office
