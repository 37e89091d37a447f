/*
 * Checks how a room name from outside becomes a RoomId for one office, and how that id turns back
 * into text and into a store folder.
 */
#include "rooms/room_id.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin_host {
namespace {

TEST(ParseRoomName, Table) {
  const std::string office = "k3v9q0x2ma";
  struct Case {
    std::string name;
    std::optional<RoomId> room;
  };
  // The whole name has to match, case included. A board id has 1 to 64 lowercase letters or
  // digits, so 64 pass and 65 fail. Slashes, percent signs and non-ASCII bytes are refused, which
  // matters because the id becomes a folder name. The office id is compared in full: one character
  // less or more gives no room.
  const std::vector<Case> cases = {
      {"office:k3v9q0x2ma/index", RoomId::index()},
      {"office:k3v9q0x2ma/board:7fh2k9c0pz", RoomId::board("7fh2k9c0pz")},
      {"office:k3v9q0x2ma/board:" + std::string(64, 'a'), RoomId::board(std::string(64, 'a'))},
      {"office:k3v9q0x2ma/board:" + std::string(65, 'a'), std::nullopt},
      {"office:k3v9q0x2ma/index/", std::nullopt},
      {"office:k3v9q0x2ma/Index", std::nullopt},
      {"office:k3v9q0x2ma/indexes", std::nullopt},
      {"office:k3v9q0x2ma/", std::nullopt},
      {"office:k3v9q0x2ma/board:", std::nullopt},
      {"office:k3v9q0x2ma/board:Abc", std::nullopt},
      {"office:k3v9q0x2ma/board:a-b", std::nullopt},
      {"office:k3v9q0x2ma/board:a_b", std::nullopt},
      {"office:k3v9q0x2ma/board:a/b", std::nullopt},
      {"office:k3v9q0x2ma/board:a%20", std::nullopt},
      {"office:k3v9q0x2ma/board:\xc3\xa9", std::nullopt},
      {"office:k3v9q0x2m/index", std::nullopt},
      {"office:k3v9q0x2max/index", std::nullopt},
      {"office:other/index", std::nullopt},
      {"Office:k3v9q0x2ma/index", std::nullopt},
      {"office:k3v9q0x2ma", std::nullopt},
      {"office:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_room_name(c.name, office), c.room) << c.name;
}

TEST(RoomId, TextAndStoreDir) {
  EXPECT_EQ(RoomId::board("abc").text(), "board:abc");
  EXPECT_EQ(RoomId::index().text(), "index");
  EXPECT_EQ(fmt::format("Room {}", RoomId::board("abc")), "Room board:abc");
  // The text form has a colon, but the path puts the board id in a folder of its own under boards.
  EXPECT_EQ(room_store_dir(RoomId::board("abc"), "/srv/off"), std::filesystem::path("/srv/off/boards/abc/yjs"));
  EXPECT_EQ(room_store_dir(RoomId::index(), "/srv/off"), std::filesystem::path("/srv/off/index/yjs"));
}

}  // namespace
}  // namespace tavrin_host
