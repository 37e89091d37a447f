// Renderings of boards and an index written by npm yjs and the editor binding
// (tools/yjs/export-fixtures.mjs) and by the web client's board model, against golden files.
// TAVRIN_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "export/index.hpp"
#include "export/json.hpp"
#include "export/markdown.hpp"
#include "export/record.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::export_ {
namespace {

using tavrin_test::fixture_path;
using tavrin_test::read_fixture;

// Exactly 24 characters long, the length that fixed_time cuts out of the rendered text.
constexpr const char* kExportTime = "2026-02-03T04:05:06.789Z";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// In update mode this writes the file and returns without comparing, so it cannot fail on a
// difference. Only the exact value "1" turns that mode on.
void expect_golden(const std::string& actual, const std::string& golden) {
  const auto path = fixture_path("export") / golden;
  if (const char* update = std::getenv("TAVRIN_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    tavrin_test::write_text(path, actual);
    return;
  }
  EXPECT_EQ(actual, tavrin_test::read_text(path)) << golden;
}

// A snapshot that fails to decode is recorded as a test failure and gives an empty board, so the
// caller's later checks still run instead of reading a missing value. The update time is
// overwritten to keep the output equal from run to run.
BoardExport board_of(const std::string& fixture, const folder::Folder& folder) {
  auto board = snapshot_board("k3v9q0x2ma", "Tenants' Union", folder, bytes_of(read_fixture(fixture)));
  // The error may be read only when there is no board, hence the condition inside the message.
  EXPECT_TRUE(board) << (board ? "" : board.error());
  if (!board) return {};
  board->updated_at = kExportTime;
  return *board;
}

// The export line holds the clock's time; the golden files hold a fixed one.
std::string fixed_time(std::string text) {
  // The marker is 10 characters and the time 24, so the text must reach at least 34 characters
  // past the start of the match. Text without the marker, or cut short after it, comes back
  // unchanged.
  const auto at = text.find("_Exported ");
  if (at == std::string::npos || text.size() < at + 34) return text;
  return text.replace(at + 10, 24, kExportTime);
}

TEST(GoldenBoard, RichBoardWithEveryKind) {
  BoardExport board = board_of("export/rich-board.yjs", {"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL});
  // Nothing here copies media, so the file names are set by hand, keyed by object id, before
  // either rendering reads them.
  board.media_names = {{"image-1", "k2k2k2k2k2.jpg"}, {"map-1", "m4m4m4m4m4.png"}};
  expect_golden(export_markdown(board), "rich-board.md");
  auto json = render_json(export_json(board));
  ASSERT_TRUE(json);
  expect_golden(*json, "rich-board.json");

  EXPECT_EQ(board.ordered_object_ids,
            (std::vector<std::string>{"image-1", "ghost", "map-1", "note-1", "poll-1", "label-1", "odd-1"}));
  ASSERT_TRUE(board.note_markdown.contains("note-1"));
  // label-1 is among the ordered objects but has no note body, so being listed does not imply an
  // entry in note_markdown.
  EXPECT_FALSE(board.note_markdown.contains("label-1"));
  EXPECT_FALSE(board.note_markdown.contains("note-2"));
}

TEST(GoldenBoard, BoardOfTheWebClientsModel) {
  const BoardExport board = board_of("web/board-all-kinds.yjs", {"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL});
  EXPECT_EQ(board.objects.size(), 13u);
  EXPECT_EQ(board.connections.size(), 2u);
  expect_golden(export_markdown(board), "board-all-kinds.md");
  auto json = render_json(export_json(board));
  ASSERT_TRUE(json);
  expect_golden(*json, "board-all-kinds.json");
}

// Polls, to-do lists, sign-up sheets and the rest as the client's record faces write them, two devices at once
// (tools/web/make-records-fixture.mjs).
TEST(GoldenBoard, InteractiveRecordsOfTheWebClient) {
  const BoardExport board = board_of("web/board-records.yjs", {"c7c7c7c7c7", "Tenants desk", "#c4ccd8", 1767225600000ULL});
  const std::string md = export_markdown(board);
  expect_golden(md, "board-records.md");
  // These checks also run in update mode, so rewriting the golden file does not hide a change in
  // the passages below.
  const auto has = [&](const char* text) { EXPECT_NE(md.find(text), std::string::npos) << text; };
  // The pipe is escaped inside a table cell, where it would end the column, but left alone in the
  // heading.
  has("### Which | when?\n\n| Option | Votes |\n|---|---|\n| Tue \\| evening | 1 |\n| Thursday | 1 |\n| Sunday | 1 |\n\n");
  has("### To-Do\n\n- [x] Print <b>flyers</b>\n- [x] Call the press\n\n");
  // The reserve is listed after the numbered names and not counted: two people fill 2 of 2 and Cy
  // comes on top.
  has("### Door knocking\n\n**Saturday** (10:30), 2 of 2\n\n1. Ann\n2. Bo\n- Reserve: Cy\n\n");
  // The asterisks matter: the poll above has an option named Sunday, so a search for the bare word
  // would find that one.
  EXPECT_EQ(md.find("Sunday**"), std::string::npos);
  has("### General assembly\n\n- Kind: Meeting\n- When: 2026-03-14 at 18:30, every month\n\nIn the lobby\n\n");
  // The link text keeps the file's own name with its upper-case ending, while the target uses the
  // stored name.
  has("### The lease\n\n- File: [Lease.PDF](media/d8d8d8d8d8.pdf), 48213 bytes\n\n");
  has("### Dana Ruiz\n\n- Role: Organizer\n\n");
  has("- Folder reference: **Tenants desk**\n\n");
  EXPECT_EQ(md.find("Repairs"), std::string::npos);
}

TEST(GoldenIndex, CardsLinesAndPhotographs) {
  auto cards = index_cards(bytes_of(read_fixture("export/index.yjs")));
  ASSERT_TRUE(cards) << cards.error();
  std::vector<std::string> order;
  // A card without a readable id shows up as "?" and so fails the order check instead of stopping
  // the test.
  for (const Json& card : *cards) order.emplace_back(text_at(card, "id").value_or("?"));
  EXPECT_EQ(order, (std::vector<std::string>{"card-f", "card-d", "card-c", "card-b", "card-a", "card-e"}));

  // Only two cards have a photograph. The names go to the Markdown rendering alone; index_json is
  // not given them.
  const std::map<std::string, std::string> photos{{"card-a", "p6p6p6p6p6.jpg"}, {"card-f", "f.png"}};
  expect_golden(fixed_time(render_index_markdown("Tenants' Union", *cards, photos)), "index.md");
  Json document = index_json("k3v9q0x2ma", "Tenants' Union", *cards);
  // The JSON carries its own time, which fixed_time does not handle, so it is replaced in the
  // document before rendering.
  document["timestamp"] = kExportTime;
  auto json = render_json(document);
  ASSERT_TRUE(json);
  expect_golden(*json, "index.json");
}

TEST(Index, EmptyStateAndStateWithoutCards) {
  // No bytes at all count as an empty index, not as a decoding failure.
  auto empty = index_cards({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  ycrdt::Doc doc;
  {
    // The inner block ends the transaction before the document is encoded below.
    auto txn = doc.transact();
    doc.get_map("other").set(txn, "x", ycrdt::Any(1));
  }
  auto none = index_cards(doc.encode_state_as_update_v1());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fixed_time(render_index_markdown("Tenants", *none, {})),
            std::string("# The index\n\n_Exported ") + kExportTime + " from the Tenants office._\n\n");

  const std::vector<std::uint8_t> junk{0xff, 0x01};
  auto refused = index_cards(junk);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to decode index snapshot: ")) << refused.error();
}

// Cards sort by lower-cased name, then by createdAt with the oldest first. Ids 3 and 2 both become
// "alice", and 3 leads because 1 is less than 9. Ids 5 and 4 both become "école", which needs
// lower-casing beyond ASCII, and 0 precedes 1.
TEST(Index, NamesSortByTheirFullLowerCase) {
  ycrdt::Doc doc;
  {
    auto txn = doc.transact();
    auto cards = doc.get_map("cards");
    auto add = [&](const char* id, const char* name, double created) {
      auto card = cards.set_type(txn, id, ycrdt::TypeKind::Map).as_map();
      card.set(txn, "name", ycrdt::Any(name));
      card.set(txn, "createdAt", ycrdt::Any(created));
    };
    add("1", "bob", 2);
    add("2", "Alice", 9);
    add("3", "alice", 1);
    add("4", "ÉCOLE", 1);
    add("5", "école", 0);
    add("6", "\xC4\xB0pek", 0);  // İ lower-cases to i and a combining dot
    add("7", "ipek", 5);
  }
  auto cards = index_cards(doc.encode_state_as_update_v1());
  ASSERT_TRUE(cards);
  std::vector<std::string> order;
  for (const Json& card : *cards) order.emplace_back(text_at(card, "id").value_or("?"));
  // "ipek" (7) precedes "İpek" (6) although 6 is older: after the i, the combining dot sorts
  // behind p. Were the dot dropped, the names would tie and 6 would lead. The names starting with
  // é come last, so the order follows character codes and not a dictionary.
  EXPECT_EQ(order, (std::vector<std::string>{"3", "2", "1", "7", "6", "5", "4"}));
}

}  // namespace
}  // namespace tavrin_host::export_
