#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "rooms/rooms.hpp"
#include "sync/websocket.hpp"

namespace tavrin_host {

// A whole document as one v1 update, and whether the room loaded whole.
struct RoomState {
  std::vector<std::uint8_t> update;
  bool whole = true;
};

// The live document of `room`, through the open room (opened when needed, without counting a
// user, and evicted again after the eviction delay unless a device uses it).
boost::asio::awaitable<std::expected<RoomState, RoomError>> room_state(RoomId room, RoomServices& host);

// room_state of a case file's board; "not a folder id" for an id that is not 1 to 64 of [0-9a-z].
boost::asio::awaitable<std::expected<RoomState, RoomError>> board_state(RoomServices& host, std::string_view folder_id);

}  // namespace tavrin_host
