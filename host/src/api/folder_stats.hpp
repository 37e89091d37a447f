#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "http/message.hpp"

namespace tavrin_host::host {

struct FolderEvent {
  std::string date;
  std::string repeat;
  std::string event_type;
};

// What the cabinet shows of one board.
struct FolderStats {
  std::uint32_t object_count = 0;
  std::uint32_t note_count = 0;
  std::uint32_t media_count = 0;
  std::uint32_t pin_map_count = 0;
  std::uint32_t poll_count = 0;
  std::uint32_t todo_count = 0;
  std::uint32_t link_count = 0;
  std::uint32_t event_count = 0;
  std::uint32_t contact_count = 0;
  std::uint32_t signup_count = 0;
  std::uint32_t document_count = 0;
  std::uint32_t connection_count = 0;
  std::uint64_t last_updated_at = 0;
  std::vector<FolderEvent> events;
};

// Counts a board's whole state (one v1 update) in a document of its own; a state that does not
// decode counts as an empty board.
FolderStats count_board(std::span<const std::uint8_t> state);

void write_folder_stats(std::string& out, const FolderStats& stats);

// GET "/api/folders/stats": every case file that is not archived, by id.
boost::asio::awaitable<http_server::Response> folder_stats(const ApiState& api, http_server::Request& request);

}  // namespace tavrin_host::host
