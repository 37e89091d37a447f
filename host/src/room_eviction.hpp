#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "rooms.hpp"
#include "rt/cancel_token.hpp"
#include "rt/task_tracker.hpp"

namespace tavrin_host {

// One running WebSocket server: cancelling `shutdown` stops it and its connections; `tasks`
// counts its accept loop and every connection task.
struct ServerTasks {
  rt::CancelToken shutdown;
  rt::TaskTracker tasks;
};

// What the live documents of a host share; the host's state holds one.
struct RoomServices {
  explicit RoomServices(RoomEnv env) : rooms(std::make_shared<RoomRegistry>(std::move(env))) {}

  const std::shared_ptr<RoomRegistry> rooms;
  const std::shared_ptr<std::atomic<bool>>& persistence_degraded() const {
    return rooms->env().store.persistence_degraded;
  }

  rt::AsyncMutex server_mutex;
  std::optional<ServerTasks> server;  // under server_mutex

  rt::AsyncRwLock served_lock;
  std::shared_ptr<const ServedOffice> served;  // under served_lock; empty while no server runs
};

// Publishes the office of a starting WebSocket server (replacing any earlier one) and lets rooms
// open again after a stop.
boost::asio::awaitable<void> publish_served_office(RoomServices& host, std::shared_ptr<const ServedOffice> office);

// Arms the room's idle eviction `delay` from now, when the registry still holds this very room
// and it has no users; replaces the pending task.
boost::asio::awaitable<void> schedule_room_eviction(std::chrono::steady_clock::duration delay,
                                                    std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room);

// Folds the room and takes it out of the registry unless a user came back meanwhile; keeps it and
// tries again later while its update writes failed.
boost::asio::awaitable<void> evict_idle_room(std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<Room> room);

// Takes a case file's board out of the registry without a fold, unless connections use it.
boost::asio::awaitable<void> remove_room(std::shared_ptr<RoomRegistry> rooms, std::string_view folder_id);

// Stops the WebSocket server: unpublishes the office, waits for the server's tasks, then takes
// every room out of the registry and folds each one. A second stop returns at once.
boost::asio::awaitable<void> stop_ws_server(RoomServices& host);

}  // namespace tavrin_host
