#include "rooms/room_eviction.hpp"

#include <utility>
#include <vector>

#include "rooms/room_snapshot.hpp"
#include "rt/sleep.hpp"
#include "util/log.hpp"

namespace tavrin_host {
namespace {

// The rooms began inside the WebSocket server; their lines keep its target, which readers of the log know.
constexpr std::string_view kWsTarget = "tavrin_host::websocket";

boost::asio::awaitable<void> room_eviction_timer(std::chrono::steady_clock::duration delay,
                                                 std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room,
                                                 std::uint64_t generation) {
  co_await rt::sleep(delay);
  {
    auto guard = co_await room->lock.lock();
    // Whoever replaced this timer in the slot aborted it; a late wake-up must not go on.
    if (!room->pending.take_own(generation)) co_return;
  }
  co_await evict_idle_room(std::move(rooms), std::move(room));
}

// Detaches the room from its document and store. Under the room lock.
void take_out(Room& room) {
  room.pending.abort();
  room.doc_subscription.reset();
  room.removed = true;
}

}  // namespace

boost::asio::awaitable<void> schedule_room_eviction(std::chrono::steady_clock::duration delay,
                                                    std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room) {
  auto registry = co_await rooms->lock.read();
  auto guard = co_await room->lock.lock();
  const auto it = rooms->rooms.find(room->store->room());
  if (it == rooms->rooms.end() || it->second != room || room->users != 0) co_return;
  const std::uint64_t generation = room->pending.next();
  auto timer = room_eviction_timer(delay, rooms, room, generation);
  room->pending.replace(rt::spawn(room->env.executor, std::move(timer)), generation);
}

boost::asio::awaitable<void> evict_idle_room(std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room) {
  {
    // Already taken out: whoever did it folded it, and a newer room may own the store now.
    auto guard = co_await room->lock.lock();
    if (room->removed) co_return;
  }
  co_await preserve_room(room->store, room->doc);

  auto registry = co_await rooms->lock.write();
  auto guard = co_await room->lock.lock();
  if (room->users != 0) co_return;
  // Updates that exist only in memory keep the room until a later fold stores them.
  if (room->store->failed_writes.load() != 0) {
    guard.unlock();
    registry.unlock();
    co_await schedule_room_eviction(room->env.config.eviction_delay, std::move(rooms), std::move(room));
    co_return;
  }
  take_out(*room);
  const RoomId& id = room->store->room();
  if (auto it = rooms->rooms.find(id); it != rooms->rooms.end() && it->second == room) rooms->rooms.erase(it);
  log::info(kWsTarget, "Evicted idle room {}", id);
}

boost::asio::awaitable<void> remove_room(std::shared_ptr<RoomRegistry> rooms, std::string_view folder_id) {
  const RoomId id = RoomId::board(std::string(folder_id));
  auto registry = co_await rooms->lock.write();
  const auto it = rooms->rooms.find(id);
  if (it == rooms->rooms.end()) co_return;
  std::shared_ptr<Room> room = it->second;
  auto guard = co_await room->lock.lock();
  if (room->users != 0) co_return;
  take_out(*room);
  rooms->rooms.erase(it);
}

boost::asio::awaitable<void> drain_rooms(RoomRegistry& rooms) {
  std::vector<std::shared_ptr<Room>> drained;
  {
    auto registry = co_await rooms.lock.write();
    rooms.accepting = false;
    drained.reserve(rooms.rooms.size());
    for (auto& [id, room] : rooms.rooms) drained.push_back(std::move(room));
    rooms.rooms.clear();
  }
  for (std::shared_ptr<Room>& room : drained) {
    {
      auto guard = co_await room->lock.lock();
      take_out(*room);
    }
    co_await preserve_room(room->store, room->doc);
    room.reset();
  }
}

}  // namespace tavrin_host
