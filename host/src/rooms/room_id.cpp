/*
 * Parses a requested room name into a RoomId, refusing other offices' names, and maps a RoomId to
 * its database directory.
 */
#include "rooms/room_id.hpp"

#include "util/ids.hpp"

namespace tavrin_host {

std::optional<RoomId> parse_room_name(std::string_view name, std::string_view office_id) {
  constexpr std::string_view kOffice = "office:";
  constexpr std::string_view kBoard = "board:";
  if (!name.starts_with(kOffice)) return std::nullopt;
  name.remove_prefix(kOffice.size());
  const std::size_t slash = name.find('/');
  // The whole id must match: for office "ab", "office:abc/index" gives "abc" and is refused.
  if (slash == std::string_view::npos || name.substr(0, slash) != office_id) return std::nullopt;
  const std::string_view tail = name.substr(slash + 1);
  if (tail == "index") return RoomId::index();
  if (!tail.starts_with(kBoard)) return std::nullopt;
  // RoomId::board needs a valid id; an empty one would equal the index's RoomId.
  auto folder = parse_id(tail.substr(kBoard.size()));
  if (!folder) return std::nullopt;
  return RoomId::board(std::move(*folder));
}

std::filesystem::path room_store_dir(const RoomId& room, const std::filesystem::path& office_dir) {
  if (room.is_index()) return office_dir / "index" / "yjs";
  return office_dir / "boards" / room.folder_id() / "yjs";
}

}  // namespace tavrin_host
