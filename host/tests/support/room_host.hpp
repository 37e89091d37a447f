#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include <ycrdt/doc.hpp>

#include "rooms/room_eviction.hpp"
#include "rooms/rooms.hpp"
#include "rooms/store.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "sync/websocket.hpp"

namespace tavrin_test {

// A host's live documents on a temporary office, with a fault seam and the given timers.
class RoomHost {
 public:
  explicit RoomHost(tavrin_host::RoomConfig config);

  TempDir dir;
  std::shared_ptr<tavrin_host::StoreFaults> faults = std::make_shared<tavrin_host::StoreFaults>();
  tavrin_host::rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 4}};
  tavrin_host::RoomServices host;
  tavrin_host::ServedOffice office;

  const std::shared_ptr<tavrin_host::RoomRegistry>& rooms() const { return host.rooms; }
  const tavrin_host::StoreEnv& env() const { return host.rooms->env().store; }
  bool degraded() const { return env().persistence_degraded->load(); }

  // Runs `task` on the runtime and waits for it.
  void run(boost::asio::awaitable<void> task);

  // Every key and value of the room's database, opened beside the host's own handle.
  std::vector<std::pair<std::string, std::string>> entries(const tavrin_host::RoomId& room);
  std::size_t log_entries(const tavrin_host::RoomId& room);
  bool has_snapshot(const tavrin_host::RoomId& room);
  void put(const tavrin_host::RoomId& room, const std::string& key, const std::string& value);
};

// Sets objects[key] = value in one write transaction under the document lock.
boost::asio::awaitable<void> edit(tavrin_host::Room& room, std::string key, std::string value);

// Sets objects["f0"] to objects["f<count-1>"] in one transaction: a board big enough to be packed.
boost::asio::awaitable<void> fill(tavrin_host::Room& room, int count);

// objects[key] of the room's document, or "" when missing.
boost::asio::awaitable<std::string> read_object(tavrin_host::Room& room, std::string key);

// The updates a fresh document produces for objects[key] = value, one per pair.
std::vector<std::string> object_updates(const std::vector<std::pair<std::string, std::string>>& edits);

// objects[key] in a document made from a v1 update, or "".
std::string object_in(const std::vector<std::uint8_t>& update, const std::string& key);

}  // namespace tavrin_test
