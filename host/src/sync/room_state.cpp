/*
 * Encodes a room's live document as one update: it takes the served office, opens the room,
 * encodes under the document's read lock, then schedules eviction.
 */
#include "sync/room_state.hpp"

#include <utility>

#include "util/ids.hpp"

namespace tavrin_host {
namespace {

boost::asio::awaitable<std::expected<RoomState, RoomError>> refused() {
  co_return std::unexpected(RoomError{"not a folder id"});
}

}  // namespace

boost::asio::awaitable<std::expected<RoomState, RoomError>> room_state(RoomId id, RoomServices& host) {
  std::shared_ptr<const ServedOffice> office;
  {
    // The shared pointer is copied out so that the lock is not held while the room opens; a
    // stopping server needs it for writing.
    auto guard = co_await host.served_lock.read();
    office = host.served;
  }
  if (!office) co_return std::unexpected(RoomError{"WebSocket server not started"});

  auto opened = co_await open_room(std::move(id), host.rooms, *office, false);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<Room> room = std::move(*opened);

  RoomState state;
  {
    auto read = co_await room->doc->lock.read();
    state.update = room->doc->doc.encode_state_as_update_v1();
  }
  // This open counted no user, so no user's release would evict the room on its behalf.
  co_await schedule_room_eviction(room->env.config.eviction_delay, host.rooms, room);
  state.whole = !room->store->compaction_disabled.load();
  co_return state;
}

boost::asio::awaitable<std::expected<RoomState, RoomError>> board_state(RoomServices& host, std::string_view folder_id) {
  // Not a coroutine itself: GCC 12 warns falsely on a frame that holds the awaited result.
  if (!parse_id(folder_id)) return refused();
  // The view is copied before the lazily started coroutine exists, so only `host` must outlive the
  // await.
  return room_state(RoomId::board(std::string(folder_id)), host);
}

}  // namespace tavrin_host
