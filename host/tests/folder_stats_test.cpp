/*
 * Builds small boards, encodes them and checks the totals that count_board takes from the bytes.
 * Board writes the records and threads, its stats method runs the encoding and counting, and
 * json_of turns the result into the JSON text that some tests compare. A stored fixture adds a
 * larger board with known totals. The last table is separate and checks how a media path is split
 * into folder, kind and id.
 */
#include "api/folder_stats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ycrdt/doc.hpp>

#include "api/seed_folder.hpp"
#include "support/fixtures.hpp"

namespace tavrin_host::host {
namespace {

using Fields = std::vector<std::pair<std::string, ycrdt::Any>>;

// A board whose records and threads are maps, as the web client writes them; a record given as
// nullopt fields is stored as a plain value instead.
struct Board {
  ycrdt::Doc doc;

  Board& record(const std::string& id, const Fields& fields) { return put("objects", id, fields); }
  Board& thread(const std::string& id, const Fields& fields) { return put("connections", id, fields); }
  // Writes a bare value where a map is expected, to show how counting treats entries that are no
  // record. The root is chosen by the caller because objects and connections differ in this.
  Board& plain(const std::string& root, const std::string& id, ycrdt::Any value) {
    auto txn = doc.transact();
    doc.get_map(root).set(txn, id, std::move(value));
    return *this;
  }
  // The encoded bytes are held in a local because count_board gets them as a view; they must last
  // until it returns.
  FolderStats stats() const {
    auto update = doc.encode_state_as_update_v1();
    return count_board(update);
  }

 private:
  // Each call opens its own transaction, which ends on return, so chained calls do not overlap and
  // stats sees finished writes. Returning the board itself is what makes the chaining work.
  Board& put(const std::string& root, const std::string& id, const Fields& fields) {
    auto txn = doc.transact();
    auto map = doc.get_map(root).set_type(txn, id, ycrdt::TypeKind::Map).as_map();
    for (const auto& [k, v] : fields) map.set(txn, k, v);
    return *this;
  }
};

std::string json_of(const FolderStats& s) {
  std::string out;
  write_folder_stats(out, s);
  return out;
}

TEST(FolderStats, CountsByType) {
  Board b;
  b.record("f", {{"type", "folder"}, {"updatedAt", 9e12}})
      .record("t", {{"type", "text"}, {"updatedAt", 10}})
      .record("l", {{"type", "label"}})
      .record("T", {{"type", "Text"}})
      .record("n", {{"type", 7}})
      .record("u", {})
      .record("i", {{"type", "image"}, {"updatedAt", -5}})
      .record("v", {{"type", "video"}, {"updatedAt", 25.9}})
      .plain("objects", "s", ycrdt::Any("not a record"));
  auto s = b.stats();
  EXPECT_EQ(s.object_count, 7u);  // not the folder, not the plain value
  // These are t and l. The type "Text" differs in case, so T adds to the object count but is no
  // note.
  EXPECT_EQ(s.note_count, 2u);
  EXPECT_EQ(s.media_count, 2u);
  // The highest time among the counted records wins: 10, -5 and 25.9 give 25.
  EXPECT_EQ(s.last_updated_at, 25u);  // the folder's time does not count; fractions truncate
}

TEST(FolderStats, EventsAndThreads) {
  Board b;
  b.record("e1", {{"type", "event"}, {"date", "2025-5-01"}})
      .record("e2", {{"type", "event"}, {"date", "2025-13-45"}, {"eventType", "work"}})
      .record("e3", {{"type", "event"}, {"date", "2025-01-02"}, {"repeat", ""}, {"eventType", "open"}})
      .record("e4", {{"type", "event"}, {"date", "2025-01-03"}, {"repeat", "weekly"}, {"eventType", "Meeting"}})
      .thread("c1", {{"updatedAt", 500}})
      .thread("c2", {{"from", "e1"}})
      .plain("connections", "c3", ycrdt::Any(9e15));
  auto s = b.stats();
  EXPECT_EQ(s.event_count, 4u);
  // A plain value under connections is counted, unlike one under objects, but its number is not
  // taken as a time. The newest time therefore stays 500.
  EXPECT_EQ(s.connection_count, 3u);
  EXPECT_EQ(s.last_updated_at, 500u);
  // Four events are counted but three listed: 2025-5-01 lacks a digit and is left out, while
  // 2025-13-45 passes because the form is checked and not the calendar. A missing repeat becomes
  // none, but an empty one stays empty. The comparison is on text, so key order matters too.
  EXPECT_EQ(json_of(s),
            R"({"objectCount":4,"noteCount":0,"mediaCount":0,"pinMapCount":0,"pollCount":0,"todoCount":0,)"
            R"("linkCount":0,"eventCount":4,"contactCount":0,"signupCount":0,"documentCount":0,)"
            R"("connectionCount":3,"lastUpdatedAt":500,"events":[)"
            R"({"date":"2025-13-45","repeat":"none","eventType":"workshop"},)"
            R"({"date":"2025-01-02","repeat":"","eventType":"deadline"},)"
            R"({"date":"2025-01-03","repeat":"weekly","eventType":"gathering"}]})");
}

TEST(FolderStats, EmptyAndUndecodableBoards) {
  const std::string zero =
      R"({"objectCount":0,"noteCount":0,"mediaCount":0,"pinMapCount":0,"pollCount":0,"todoCount":0,)"
      R"("linkCount":0,"eventCount":0,"contactCount":0,"signupCount":0,"documentCount":0,)"
      R"("connectionCount":0,"lastUpdatedAt":0,"events":[]})";
  EXPECT_EQ(json_of(count_board({})), zero);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  // Undecodable bytes give the same zeros as an empty board, so a caller cannot tell the two apart
  // from the result.
  EXPECT_EQ(json_of(count_board(garbage)), zero);
  Board empty;
  EXPECT_EQ(json_of(empty.stats()), zero);
}

TEST(FolderStats, BoardMadeByTheWebClientsModel) {
  const std::string update = tavrin_test::read_fixture("web/board-all-kinds.yjs");
  // The fixture is read as characters and viewed as bytes without a copy, so the string has to
  // outlive the call.
  auto s = count_board({reinterpret_cast<const std::uint8_t*>(update.data()), update.size()});
  // Both sides are parsed first, which makes spacing and key order irrelevant.
  EXPECT_EQ(nlohmann::json::parse(json_of(s)),
            nlohmann::json::parse(tavrin_test::read_fixture("web/board-all-kinds.stats.json")));
}

TEST(MediaPath, Forms) {
  using media::MediaKind;
  // A query or fragment is cut off before the id is read. The path needs its leading slash,
  // exactly one id after a known kind and no trailing slash. Capitals in the folder id and percent
  // escapes are refused and not converted.
  const std::pair<std::string_view, std::optional<MediaRef>> cases[] = {
      {"/media/folders/abc/images/xyz?v=2", MediaRef{"abc", MediaKind::Images, "xyz"}},
      {"/media/folders/abc/videos/x1#t=3", MediaRef{"abc", MediaKind::Videos, "x1"}},
      {"/media/folders/abc/files/f", MediaRef{"abc", MediaKind::Files, "f"}},
      {"/media/index/images/xyz", std::nullopt},
      {"/media/folders/abc/pictures/xyz", std::nullopt},
      {"/media/folders/abc/images/xyz/", std::nullopt},
      {"/media/folders/abc/images", std::nullopt},
      {"/media/folders/ABC/images/xyz", std::nullopt},
      {"/media/folders/abc/images/x%41", std::nullopt},
      {"/media/folders//images/xyz", std::nullopt},
      {"media/folders/abc/images/xyz", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_media_path(text), expected) << text;
}

}  // namespace
}  // namespace tavrin_host::host
