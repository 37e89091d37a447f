#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tavrin_host {

// Which document a room holds: the office's index of people, or the board of one case file.
class RoomId {
 public:
  static RoomId index() { return RoomId(std::string()); }
  // `folder_id` must already be a valid id (1 to 64 of [0-9a-z]).
  static RoomId board(std::string folder_id) { return RoomId(std::move(folder_id)); }

  bool is_index() const { return folder_id_.empty(); }
  const std::string& folder_id() const { return folder_id_; }

  // "index" or "board:<folder id>"; begins every key of the room's database.
  std::string text() const { return is_index() ? std::string("index") : "board:" + folder_id_; }

  friend bool operator==(const RoomId&, const RoomId&) = default;
  friend auto operator<=>(const RoomId&, const RoomId&) = default;

 private:
  explicit RoomId(std::string folder_id) : folder_id_(std::move(folder_id)) {}
  std::string folder_id_;  // empty for the index
};

// The room that `name` ("office:<office id>/index" or "office:<office id>/board:<folder id>")
// asks for, when it names a room of the office `office_id`.
std::optional<RoomId> parse_room_name(std::string_view name, std::string_view office_id);

// Where the room's database lives: <office>/index/yjs or <office>/boards/<folder id>/yjs.
std::filesystem::path room_store_dir(const RoomId& room, const std::filesystem::path& office_dir);

}  // namespace tavrin_host

template <>
struct fmt::formatter<tavrin_host::RoomId> : fmt::formatter<std::string> {
  auto format(const tavrin_host::RoomId& room, format_context& ctx) const {
    return fmt::formatter<std::string>::format(room.text(), ctx);
  }
};

template <>
struct std::hash<tavrin_host::RoomId> {
  std::size_t operator()(const tavrin_host::RoomId& room) const noexcept {
    return std::hash<std::string>{}(room.folder_id());
  }
};
