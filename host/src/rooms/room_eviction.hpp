#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string_view>

#include "rooms/rooms.hpp"

namespace tavrin_host {

// Arms the room's idle eviction `delay` from now, when the registry still holds this very room
// and it has no users; replaces the pending task.
boost::asio::awaitable<void> schedule_room_eviction(std::chrono::steady_clock::duration delay,
                                                    std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room);

// Folds the room and takes it out of the registry unless a user came back meanwhile; keeps it and
// tries again later while its update writes failed.
boost::asio::awaitable<void> evict_idle_room(std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room);

// Takes a case file's board out of the registry without a fold, unless connections use it.
boost::asio::awaitable<void> remove_room(std::shared_ptr<RoomRegistry> rooms, std::string_view folder_id);

// Takes every room out of the registry and folds each one. The registry refuses new rooms from
// then on, until its `accepting` is set again.
boost::asio::awaitable<void> drain_rooms(RoomRegistry& rooms);

}  // namespace tavrin_host
