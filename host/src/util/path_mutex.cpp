#include "util/path_mutex.hpp"

#include <map>
#include <string>

namespace tavrin_host {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::mutex>> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

std::shared_ptr<std::mutex> path_mutex(const std::filesystem::path& key) {
  Table& t = table();
  std::lock_guard guard(t.mutex);
  // Drop the guards nobody holds any more, so the table stays as small as the files in use.
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    it = it->second.expired() ? t.entries.erase(it) : std::next(it);
  }
  auto& slot = t.entries[key.native()];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

}  // namespace tavrin_host
