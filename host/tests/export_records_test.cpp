/*
 * Renders hand-made records and boards to Markdown and JSON and compares the exact text, blank
 * lines included. Single records run through one parameterised test, fed by a list for the simple
 * kinds and a list for polls, to-dos and sign-up sheets. The board tests then check what surrounds
 * the records: their order, the connections section and the JSON document. No CRDT is involved; a
 * BoardExport is filled in by hand, so fields left unset show how defaults are written.
 */
#include "export/records.hpp"

#include <gtest/gtest.h>

#include "export/json.hpp"
#include "export/markdown.hpp"

namespace tavrin_host::export_ {
namespace {

// One record with what the exporter would know about it, and the exact block expected. An absent
// note and a blank note are different inputs: the first falls back to the record's content, the
// second replaces it.
struct RecordCase {
  const char* what;
  const char* record;  // JSON
  // File name under media/. Without one an image or pin map says "(missing media)".
  std::optional<std::string> media;
  std::optional<std::string> note;
  // The complete text added, with its trailing blank lines; empty when the record should leave no
  // trace.
  std::string block;
};

// It holds no state, so both lists below can share the one test body and their cases do not affect
// each other.
class RecordMarkdown : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordMarkdown, WritesItsBlock) {
  const RecordCase& c = GetParam();
  // The renderer appends to its output. Text already there shows that it is kept, also when a
  // record writes nothing.
  std::string out = "before\n";
  render_record_markdown(Json::parse(c.record), c.media, c.note, out);
  EXPECT_EQ(out, "before\n" + c.block) << c.what;
}

// Converts to either optional in RecordCase, which keeps the tables short.
const std::nullopt_t none = std::nullopt;

// Captions stay untrimmed while labels and contact names are trimmed. Pins are the keys that start
// with "pin:" and hold an object, so pin:b with 3 and the key pins are not counted, but the bare
// "pin:" is. A document ignores the media name passed in: its link joins the last part of filePath
// to the lowercased extension of fileName, so d5d5 and Lease.PDF give d5d5.pdf. A size that is
// negative or not whole is written as 0. An event's unknown repeat adds nothing to the When line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordMarkdown,
    testing::Values(
        RecordCase{"a text note", R"({"type":"text","heading":" Agenda ","content":"Body"})", none, none,
                   "### Agenda\n\nBody\n\n"},
        RecordCase{"a blank text note writes nothing", R"({"type":"text","heading":" ","content":" \n"})", none, none, ""},
        RecordCase{"a blank note Markdown wins over the content", R"({"type":"text","content":"stored"})", none,
                   std::string(" \n "), ""},
        RecordCase{"the note Markdown is the body, untrimmed", R"({"type":"text","content":"stored"})", none,
                   std::string("\nrich\n\n"), "\nrich\n\n\n\n"},
        RecordCase{"a label with no content", R"({"type":"label"})", none, none, "## \n\n"},
        RecordCase{"a label is trimmed", R"({"type":"label","content":"  Week 3 "})", none, none, "## Week 3\n\n"},
        RecordCase{"an image", R"({"type":"image","caption":" The lobby"})", std::string("k2.jpg"), none,
                   "![ The lobby](media/k2.jpg)\n\n_ The lobby_\n\n"},
        RecordCase{"an image without media but a caption", R"({"type":"image","caption":"c"})", none, none,
                   "(missing media)\n\n_c_\n\n"},
        RecordCase{"a video without caption", R"({"type":"video"})", std::string("v3.mp4"), none,
                   "[Video: ](media/v3.mp4)\n\n"},
        RecordCase{"a pin map with one pin", R"({"type":"pinMap","pin:a":{},"pin:b":3,"pins":{}})",
                   std::string("m.png"), none, "### Map\n\n![Map](media/m.png)\n\n_1 pin_\n\n"},
        RecordCase{"a pin map with three pins, the bare key included",
                   R"({"type":"pinMap","heading":"Buildings","pin:":{},"pin:a":{},"pin:b":{}})", none, none,
                   "### Buildings\n\n(missing media)\n\n_3 pins_\n\n"},
        RecordCase{"a pin map without pins", R"({"type":"pinMap"})", std::string("m.png"), none,
                   "### Map\n\n![Map](media/m.png)\n\n"},
        RecordCase{"an event",
                   R"({"type":"event","heading":"GA","eventType":"meeting","date":"2026-03-14","time":"18:30","repeat":"monthly","content":" Bring chairs "})",
                   none, none, "### GA\n\n- Kind: Meeting\n- When: 2026-03-14 at 18:30, every month\n\nBring chairs\n\n"},
        RecordCase{"an event without date, repeating weekly",
                   R"({"type":"event","eventType":"open","time":"9","repeat":"weekly"})", none, none,
                   "### Event\n\n- Kind: Deadline\n- When: (no date) at 9, every week\n\n"},
        RecordCase{"an event kind in capitals and an unknown repeat",
                   R"({"type":"event","eventType":"Workshop","date":"soon","repeat":"daily"})", none, none,
                   "### Event\n\n- Kind: Gathering\n- When: soon\n\n"},
        RecordCase{"an event repeating yearly", R"({"type":"event","eventType":"work","date":"d","repeat":"yearly"})",
                   none, none, "### Event\n\n- Kind: Workshop\n- When: d, every year\n\n"},
        RecordCase{"a case-file reference", R"({"type":"folder","name":" Repairs "})", none, none,
                   "- Folder reference: ** Repairs **\n\n"},
        RecordCase{"a document", R"({"type":"document","filePath":"/media/folders/a1/files/d5d5","fileName":"Lease.PDF","size":48213})",
                   std::string("ignored"), none, "### Lease.PDF\n\n- File: [Lease.PDF](media/d5d5.pdf), 48213 bytes\n\n"},
        RecordCase{"a document without path, name or whole size", R"({"type":"document","size":2.5})", none, none,
                   "### Document\n\n- File: [](media/), 0 bytes\n\n"},
        RecordCase{"a document without a name links by its id", R"({"type":"document","heading":"Lease","filePath":"/x/d5","size":-4})",
                   none, none, "### Lease\n\n- File: [d5](media/d5), 0 bytes\n\n"},
        RecordCase{"a contact", R"({"type":"contactCard","name":" Dana ","role":" Organizer "})", none, none,
                   "### Dana\n\n- Role: Organizer\n\n"},
        RecordCase{"a contact without name", R"({"type":"contactCard"})", none, none, "### \n\n\n"},
        RecordCase{"a case-file link writes nothing", R"({"type":"folderLink","name":"x"})", none, none, ""},
        RecordCase{"a numeric type writes nothing", R"({"type":3})", none, none, ""},
        RecordCase{"a value that is no record writes nothing", R"("text")", none, none, "" }));

// Vote indexes refer to the options left after non-texts are dropped: in "a", 7, "b" index 1 means
// b. Of 2, -1, 1.5, "0", 1, 1 with two options, a single vote for index 1 remains. Sign-up claims
// need a name and the exact slot id, then sort by time and key: B at 1, A and C at 3, D at 9. With
// two places B and A are numbered, C and D become reserves. Places are rounded and held to 1
// through 24, so 2.5 gives 3, 30 gives 24 and -3 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Lists, RecordMarkdown,
    testing::Values(
        RecordCase{"poll options count text elements only",
                   R"({"type":"poll","options":["a",7,"b"],"votes":[{"clientId":"x","selectedOptions":[1]}]})", none,
                   none, "### Poll\n\n| Option | Votes |\n|---|---|\n| a | 0 |\n| b | 1 |\n\n"},
        RecordCase{"a vote key replaces the older layout, even when empty",
                   R"({"type":"poll","options":["a","b"],"votes":[{"clientId":"x","selectedOptions":[0]},{"clientId":"y","selectedOptions":[1]}],"vote:x":{"selectedOptions":[]},"vote:y":"gone"})",
                   none, none, "### Poll\n\n| Option | Votes |\n|---|---|\n| a | 0 |\n| b | 0 |\n\n"},
        RecordCase{"the later of two older votes of one client counts",
                   R"({"type":"poll","options":["a","b"],"votes":{"1":{"clientId":"x","selectedOptions":[0]},"2":{"clientId":"x","selectedOptions":[1]},"3":{"clientId":"","selectedOptions":[0]}}})",
                   none, none, "### Poll\n\n| Option | Votes |\n|---|---|\n| a | 0 |\n| b | 1 |\n\n"},
        RecordCase{"indexes out of range, negative, fractional or texts count nothing; twice counts once",
                   R"({"type":"poll","heading":"Q","options":["a","b"],"vote:z":{"selectedOptions":[2,-1,1.5,"0",1,1]},"vote:":{"selectedOptions":[0]}})",
                   none, none, "### Q\n\n| Option | Votes |\n|---|---|\n| a | 0 |\n| b | 1 |\n\n"},
        RecordCase{"bars in options are escaped, backslashes kept",
                   R"({"type":"poll","options":["a|b","c\\d"]})", none, none,
                   "### Poll\n\n| Option | Votes |\n|---|---|\n| a\\|b | 0 |\n| c\\d | 0 |\n\n"},
        RecordCase{"a poll without options", R"({"type":"poll","options":"a"})", none, none,
                   "### Poll\n\n| Option | Votes |\n|---|---|\n\n"},
        RecordCase{"to-do items by creation time, fractions as 0, then by key",
                   R"({"type":"todo","item:b":{"text":"late","createdAt":5},"item:a":{"text":"frac","createdAt":1.5,"done":true},"item:c":{"text":" same ","createdAt":5,"done":"yes"},"item:":{"text":7},"itemx":{"text":"no"}})",
                   none, none, "### To-Do\n\n- [ ] \n- [x] frac\n- [ ] late\n- [ ]  same \n\n"},
        RecordCase{"a to-do list without items", R"({"type":"todo","heading":"Jobs"})", none, none, "### Jobs\n\n\n"},
        RecordCase{"a sign-up sheet without slots", R"({"type":"signup","claim:c":{"slotId":"","name":"x"}})", none,
                   none, "### Sign-up sheet\n\n"},
        RecordCase{"places, names and reserves",
                   R"({"type":"signup","slot:s":{"label":" Sat ","when":"10:00","places":2},"claim:1":{"slotId":"s","name":"A","at":3},"claim:2":{"slotId":"s","name":" B ","at":1},"claim:3":{"slotId":"s","name":"C","at":3},"claim:4":{"slotId":"s","name":"  ","at":0},"claim:5":{"slotId":"S","name":"E"},"claim:6":{"slotId":"s","name":"D","at":9}})",
                   none, none, "### Sign-up sheet\n\n**Sat** (10:00), 2 of 2\n\n1. B\n2. A\n- Reserve: C\n- Reserve: D\n\n"},
        RecordCase{"rounded and held places, slots by creation then id",
                   R"({"type":"signup","heading":"H","slot:b":{"label":"half","places":2.5,"createdAt":1},"slot:a":{"label":"many","places":30,"createdAt":1},"slot:c":{"label":"none","places":0,"when":"  ","createdAt":0.5},"slot:d":{"label":"neg","places":-3,"createdAt":-1},"slot:e":{"places":"2","createdAt":1e30}})",
                   none, none,
                   "### H\n\n**none**, 0 of 1\n\n\n**neg**, 0 of 1\n\n\n**many**, 0 of 24\n\n\n**half**, 0 of 3\n\n\n****, 0 of 1\n\n\n"}));

// The same board is rendered empty, then filled, then with one connection alone, so each step
// builds on the fields set before it.
TEST(BoardMarkdown, FrameOrderAndThreads) {
  BoardExport board;
  board.board_name = "Rent strike";
  board.updated_at = "2026-01-02T03:04:05.006Z";
  board.office_name = "Tenants";
  board.board_id = "a1b2c3d4e5";
  // Without connections their heading is left out altogether.
  EXPECT_EQ(export_markdown(board),
            "# Rent strike\n\n_Exported 2026-01-02T03:04:05.006Z from the Tenants office, folder id `a1b2c3d4e5`._\n\n");

  // The list order differs from the drawing order on purpose, and it includes a value that is no
  // record and a record without an id.
  board.objects = {Json::parse(R"({"id":"b","type":"label","content":"B"})"),
                   Json::parse(R"({"id":"a","type":"image","caption":"A"})"), Json("stray"),
                   Json::parse(R"({"type":"label","content":"no id"})"),
                   Json::parse(R"({"id":"c","type":"text","content":"stored"})")};
  // Listed ids come first, in this order: c, then a. The unknown ghost is skipped. Records not
  // listed follow in list order, so b and the label without an id are still exported, while the
  // stray text writes nothing.
  board.ordered_object_ids = {"ghost", "c", "a"};
  // Both maps are keyed by record id: a gets its picture, and c gets "rich" in place of "stored".
  board.media_names = {{"a", "a.png"}};
  board.note_markdown = {{"c", "rich"}};
  // An end that is missing or not text is shown as ?, while an empty text stays empty. That is why
  // the second thread reads ? to ? and the third begins with empty backticks.
  board.connections = {Json::parse(R"({"sourceObjectId":"a","targetObjectId":"b"})"),
                       Json::parse(R"({"targetObjectId":3})"), Json::parse(R"({"sourceObjectId":"","targetObjectId":"c"})")};
  EXPECT_EQ(export_markdown(board),
            "# Rent strike\n\n_Exported 2026-01-02T03:04:05.006Z from the Tenants office, folder id `a1b2c3d4e5`._\n\n"
            "rich\n\n"
            "![A](media/a.png)\n\n_A_\n\n"
            "## B\n\n"
            "## no id\n\n"
            "\n## Connections\n\n"
            "- `a` \u2192 `b`\n- `?` \u2192 `?`\n- `` \u2192 `c`\n");

  board.objects.clear();
  board.ordered_object_ids.clear();
  // Keeps the first thread, from a to b. Its line must still appear although neither record exists
  // any more, since ends are written by id and not looked up.
  board.connections.resize(1);
  // The opening frame ends in a blank line and the connections section begins with another
  // newline, hence three in a row.
  EXPECT_TRUE(export_markdown(board).ends_with("folder id `a1b2c3d4e5`._\n\n\n## Connections\n\n- `a` \u2192 `b`\n"));
}

TEST(BoardJson, EveryKeyEvenForAnEmptyBoard) {
  BoardExport board;
  board.office_id = "k3v9q0x2ma";
  board.office_name = "Tenants";
  board.board_id = "a1b2c3d4e5";
  board.board_name = "Rent strike";
  board.board_color = "#dcc4c4";
  board.updated_at = "2026-01-02T03:04:05.006Z";
  // Neither map appears in the expected JSON; both are filled here to show that they are left out.
  board.media_names = {{"x", "x.png"}};
  board.note_markdown = {{"x", "md"}};
  auto text = render_json(export_json(board));
  ASSERT_TRUE(text);
  // The unset creation time is written as an empty text and not dropped, empty lists stay as [],
  // and updated_at appears twice, as updatedAt and as timestamp. The version is spelled out, so
  // this text has to change along with it. Keys are in alphabetical order with an indent of two.
  EXPECT_EQ(*text, R"({
  "appVersion": "1.7.1",
  "board": {
    "color": "#dcc4c4",
    "createdAt": "",
    "id": "a1b2c3d4e5",
    "name": "Rent strike",
    "updatedAt": "2026-01-02T03:04:05.006Z"
  },
  "connections": [],
  "objects": [],
  "office": {
    "id": "k3v9q0x2ma",
    "name": "Tenants"
  },
  "orderedObjectIds": [],
  "timestamp": "2026-01-02T03:04:05.006Z"
})");
}

TEST(BoardJson, TextThatIsNotUtf8FailsToRender) {
  Json doc = Json::object();
  // The byte 0xff cannot occur in UTF-8. Json accepts it when it is stored, so the problem first
  // shows when the document is written out.
  doc["bad"] = std::string("\xff");
  auto text = render_json(doc);
  // With no try block here, the failure has to arrive as an error value; an escaping exception
  // would fail the test.
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
}

}  // namespace
}  // namespace tavrin_host::export_
