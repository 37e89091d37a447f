/*
 * Runs the photograph sweep as part of folding an index room. Most tests seed a host with a
 * snapshot and a stored list, put files into the media folder, open the room and fold it, then
 * compare the files, the records in memory and the stored list. A fold commits the list before
 * files are deleted, so a failed commit deletes nothing. The first two tests check the inputs of
 * the sweep directly on a document: the cards it holds and whether it is complete.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "rooms/portraits.hpp"
#include "rooms/room_snapshot.hpp"
#include "rooms/rooms.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/room_host.hpp"
#include "support/rt_support.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using rt::testing::until;
using tavrin_test::LogCapture;
using tavrin_test::read_fixture;
using tavrin_test::RoomHost;
namespace fs = std::filesystem;

const RoomId kIndex = RoomId::index();
constexpr const char* kTarget = "tavrin_host::portraits";

// Both delays are a day, so no timer folds or evicts a room during a test. A fold is either asked
// for or started by a deleted card.
RoomConfig quiet() { return RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)}; }

// The span borrows the string's memory. A temporary fixture is fine as an argument because it
// lives until the full expression ends, including a co_await in it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The content is never read as a picture; the kind folder and the id in the name are what count.
fs::path photo(RoomHost& h, const std::string& kind, const std::string& name) {
  const fs::path path = h.dir / "index" / "media" / kind / name;
  fs::create_directories(path.parent_path());
  tavrin_test::write_text(path, "jpeg");
  return path;
}

// An index state with one card per (id, photoPath, createdAt).
std::string index_state(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& cards) {
  ycrdt::Doc doc;
  {
    // The inner block ends the transaction before the document is encoded.
    auto txn = doc.transact();
    auto map = doc.get_map("cards");
    for (const auto& [id, path, created] : cards) {
      auto card = map.set_type(txn, id, ycrdt::TypeKind::Map).as_map();
      // An empty path leaves the member out, which gives a card without a photograph.
      if (!path.empty()) card.set(txn, "photoPath", ycrdt::Any(path));
      card.set(txn, "createdAt", ycrdt::Any(created));
    }
  }
  const auto state = doc.encode_state_as_update_v1();
  return std::string(state.begin(), state.end());
}

awaitable<void> apply(Room& room, std::span<const std::uint8_t> update) {
  auto guard = co_await room.doc->lock.write();
  auto applied = room.doc->doc.apply_update_v1(update);
  EXPECT_TRUE(applied);
}

// The strings are taken by value, so the coroutine keeps its own copies across suspension, even
// when the caller passed temporaries.
awaitable<void> name_photo(Room& room, std::string card_id, std::string path) {
  auto guard = co_await room.doc->lock.write();
  auto txn = room.doc->doc.transact();
  auto card = room.doc->doc.get_map("cards").set_type(txn, card_id, ycrdt::TypeKind::Map).as_map();
  card.set(txn, "photoPath", ycrdt::Any(path));
  card.set(txn, "createdAt", ycrdt::Any(std::int64_t{5}));
}

// Returns a copy made under the mutex, as folds change the records while a test looks at them.
portraits::Records records_of(Room& room) {
  std::lock_guard lock(room.store->index_photos->mutex);
  return room.store->index_photos->records;
}

std::string stored_portraits(RoomHost& h) {
  for (const auto& [key, value] : h.entries(kIndex)) {
    if (key == "index|portraits") return value;
  }
  // Tells a list that was never stored from an empty one, which is stored as {}.
  return "<none>";
}

TEST(IndexCards, ReadFromAYjsDocument) {
  ycrdt::Doc doc;
  ASSERT_TRUE(doc.apply_update_v1(bytes(read_fixture("rooms/index-cards.bin"))));
  const auto cards = portraits::read_index_cards(doc);
  ASSERT_EQ(cards.size(), 4u);
  struct Expect {
    const char* id;
    std::optional<std::string> photo;
    std::uint64_t created;
  };
  // Cards are compared by position, so their order is checked too. Those without a photograph are
  // listed all the same, because a sweep must know that they exist.
  const Expect expected[] = {{"c1", "abcde12345", 1700000000000u}, {"c2", std::nullopt, 12}, {"c3", "zzzzz00000", 0},
                             {"c4", std::nullopt, 0}};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i].id, expected[i].id);
    EXPECT_EQ(cards[i].photo, expected[i].photo) << cards[i].id;
    EXPECT_EQ(cards[i].created_at, expected[i].created) << cards[i].id;
  }
  ycrdt::Doc empty;
  EXPECT_TRUE(portraits::read_index_cards(empty).empty());
}

TEST(IndexCards, CompletenessOfTheDocument) {
  const std::string u1 = read_fixture("rooms/board-update-1.bin");
  const std::string u2 = read_fixture("rooms/board-update-2.bin");
  const std::string u3 = read_fixture("rooms/board-update-3.bin");
  struct Case {
    std::vector<std::string> updates;
    bool complete;
  };
  // Leaving out an earlier update leaves a gap: the third without the second, or the second
  // without the first, is incomplete. A document with no updates is complete.
  const Case cases[] = {{{}, true}, {{u1, u2, u3}, true}, {{u1, u3}, false}, {{u2}, false}};
  for (const Case& c : cases) {
    ycrdt::Doc doc;
    for (const auto& u : c.updates) (void)doc.apply_update_v1(bytes(u));
    const auto state = doc.encode_state_as_update_v1();
    EXPECT_EQ(portraits::is_document_complete(doc, state), c.complete) << c.updates.size();
  }
}

TEST(IndexSweep, DeletedCardDeletesItsPhotographAtOnce) {
  RoomHost h(quiet());
  LogCapture log;
  h.put(kIndex, "index|snapshot", read_fixture("rooms/index-cards.bin"));
  const fs::path picture = photo(h, "images", "abcde12345.png");
  const fs::path preview = photo(h, "images", "abcde12345.board.jpg");
  h.run([&]() -> awaitable<void> {
    auto open = co_await open_room(kIndex, h.rooms(), h.office, true);
    EXPECT_TRUE(open);
    if (!open) co_return;
    auto room = *open;
    // Opening the room has already tied the photograph to c1. The sweep needs that remembered card
    // to notice the deletion later.
    EXPECT_EQ(records_of(*room).at("abcde12345").card, "c1");
    // The snapshot delay is a day: only the deleted card can start this fold.
    co_await apply(*room, bytes(read_fixture("rooms/index-delete-c1.bin")));
    // The fold runs in the background, so the test waits for it. Both files carry the same id and
    // have to go together.
    co_await until([&] { return !fs::exists(picture) && !fs::exists(preview); });
    co_await until([&] { return !records_of(*room).contains("abcde12345"); });
  }());
  EXPECT_TRUE(log.contains(kTarget, log::Level::Info, "Deleted the photograph abcde12345 from the index: no card names it."));
  // The record has left memory, but the stored list keeps it until another fold writes the list.
  // The search stops before the value of the stamp, which depends on the clock.
  EXPECT_NE(stored_portraits(h).find("\"abcde12345\":{\"card\":\"c1\",\"unnamedSince\":"), std::string::npos)
      << "the stored list was written before the files went";
}

// The first two fields set up what disturbs the fold; ancient_deleted is the expected outcome
// after that one fold.
struct SweepCase {
  const char* name;
  int failed_commits;
  bool named_before_commit;
  bool ancient_deleted;
};

class ThirtyDays : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ThirtyDays, OldUnnamedPhotographGoesAndARecentOneStays) {
  const SweepCase& c = GetParam();
  RoomHost h(quiet());
  const std::uint64_t now = now_millis();
  // The only card names no photograph, so neither stored record gets a card when the room opens.
  h.put(kIndex, "index|snapshot", index_state({{"c9", "", 1}}));
  // The stamp 1 is far past thirty days, while the other is one second old.
  h.put(kIndex, "index|portraits",
        fmt::format(R"({{"aaaaa00001":{{"card":null,"unnamedSince":1}},"bbbbb00002":{{"card":null,"unnamedSince":{}}}}})",
                    now - 1000));
  const fs::path ancient = photo(h, "videos", "aaaaa00001.mp4");
  const fs::path recent = photo(h, "images", "bbbbb00002.jpg");
  // The number of folds whose commit fails. With 1, the second fold in the test goes through.
  h.faults->folds = c.failed_commits;
  h.run([&]() -> awaitable<void> {
    auto open = co_await open_room(kIndex, h.rooms(), h.office, true);
    EXPECT_TRUE(open);
    if (!open) co_return;
    auto room = *open;
    if (c.named_before_commit) {
      h.faults->fold_committing = [&](DocStore&) {
        h.faults->fold_committing = nullptr;
        // Runs the naming to its end before the hook returns, so the fold goes on with a
        // photograph that has a card again and must not delete it.
        rt::block_on(h.runtime.executor(), name_photo(*room, "c2", "/media/index/videos/aaaaa00001"));
      };
    }
    (void)co_await snapshot_room(room->store, room->doc);
    EXPECT_EQ(!fs::exists(ancient), c.ancient_deleted);
    EXPECT_TRUE(fs::exists(recent));
    // This copy is taken before the second fold below, so the later checks on it describe the
    // state after the first.
    const auto records = records_of(*room);
    EXPECT_EQ(records.contains("aaaaa00001"), !c.ancient_deleted);
    EXPECT_EQ(records.at("bbbbb00002").unnamed_since, now - 1000);
    if (c.failed_commits > 0) {
      EXPECT_EQ(records.at("aaaaa00001").unnamed_since, 1u) << "the stamp stays in memory";
      EXPECT_TRUE(co_await snapshot_room(room->store, room->doc));
      EXPECT_FALSE(fs::exists(ancient)) << "the next fold deletes it";
    }
    if (c.named_before_commit) {
      // Naming sets the card and clears the old stamp, so the thirty days would start afresh.
      EXPECT_EQ(records.at("aaaaa00001"), (portraits::Portrait{"c2", std::nullopt}));
    }
  }());
}

INSTANTIATE_TEST_SUITE_P(Sweep, ThirtyDays,
                         ::testing::Values(SweepCase{"plain", 0, false, true}, SweepCase{"failed_commit", 1, false, false},
                                           SweepCase{"named_before_commit", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class Completeness : public ::testing::TestWithParam<bool> {};

TEST_P(Completeness, OnlyACompleteIndexAdoptsAndAges) {
  const bool pending = GetParam();
  RoomHost h(quiet());
  LogCapture log;
  h.put(kIndex, "index|snapshot", index_state({{"c1", "/media/index/images/ddddd00004", 1000}}));
  // The first record names a card that is not in the index, so its file goes at once. The second
  // has neither card nor stamp, so it can only start aging.
  h.put(kIndex, "index|portraits",
        R"({"aaaaa00001":{"card":"gone","unnamedSince":null},"ccccc00003":{"card":null,"unnamedSince":null}})");
  const fs::path of_deleted_card = photo(h, "files", "aaaaa00001.pdf");
  photo(h, "images", "ccccc00003.jpg");
  photo(h, "images", "ddddd00004.jpg");
  // Has no record, and its file is newer than the card from time 1000, so a complete index adopts
  // it.
  photo(h, "images", "eeeee00005.jpg");
  photo(h, "images", "Photo.png");
  h.run([&]() -> awaitable<void> {
    auto open = co_await open_room(kIndex, h.rooms(), h.office, true);
    EXPECT_TRUE(open);
    if (!open) co_return;
    auto room = *open;
    // This update lacks the ones before it, which leaves the document incomplete although c1 can
    // still be read.
    if (pending) co_await apply(*room, bytes(read_fixture("rooms/board-update-3.bin")));
    EXPECT_TRUE(co_await snapshot_room(room->store, room->doc));
    const auto records = records_of(*room);
    EXPECT_FALSE(fs::exists(of_deleted_card)) << "a deleted card's photograph goes either way";
    EXPECT_EQ(records.at("ddddd00004"), (portraits::Portrait{"c1", std::nullopt}));
    EXPECT_EQ(records.at("ccccc00003").unnamed_since.has_value(), !pending);
    EXPECT_EQ(records.contains("eeeee00005"), !pending);
    if (!pending) {
      EXPECT_TRUE(records.at("eeeee00005").unnamed_since.has_value());
    }
    // The records for ccccc00003 and ddddd00004 stay in both cases, aaaaa00001 goes in both, and
    // eeeee00005 is the third when the index is complete.
    EXPECT_EQ(records.size(), pending ? 2u : 3u);
  }());
  // The two are ccccc00003 and eeeee00005, which this sweep stamps. Photo.png has no id and is not
  // counted.
  EXPECT_EQ(log.contains(kTarget, log::Level::Info,
                         "The index has 2 more photograph(s) that no card names. The host deletes each one in 30 days "
                         "unless a card names it first."),
            !pending);
}

INSTANTIATE_TEST_SUITE_P(Sweep, Completeness, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("pending") : std::string("complete"); });

TEST(IndexSweep, UnreadableMediaFolderKeepsTheStoredList) {
  RoomHost h(quiet());
  h.put(kIndex, "index|snapshot", index_state({}));
  // Has no file and a long expired stamp. Were the failed listing taken for an empty one, the
  // sweep would forget this record.
  h.put(kIndex, "index|portraits", R"({"aaaaa00001":{"card":null,"unnamedSince":1}})");
  fs::create_directories(h.dir / "index" / "media");
  // A regular file in place of the images folder makes the listing fail.
  tavrin_test::write_text(h.dir / "index" / "media" / "images", "a file where a folder belongs");
  h.run([&]() -> awaitable<void> {
    auto open = co_await open_room(kIndex, h.rooms(), h.office, true);
    EXPECT_TRUE(open);
    if (!open) co_return;
    EXPECT_TRUE(co_await snapshot_room((*open)->store, (*open)->doc));
  }());
  EXPECT_EQ(stored_portraits(h), R"({"aaaaa00001":{"card":null,"unnamedSince":1}})");
  // The failed listing holds back only the sweep; the snapshot is still written.
  EXPECT_TRUE(h.has_snapshot(kIndex));
}

}  // namespace
}  // namespace tavrin_host
