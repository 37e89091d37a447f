/*
 * Turns CRDT documents into board exports and compares the result field by field, then checks the
 * small text helpers used around an export. The board tests write into a ycrdt::Doc, encode it as
 * an update, pass the bytes to snapshot_board and look at the records, drawing order and note text
 * that come back. The writes sit in inner blocks, so the transaction has ended before the document
 * is encoded or read. The helper tests run tables of inputs with their exact outputs.
 */
#include "export/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/records.hpp"

namespace tavrin_host::export_ {
namespace {

// The number is a creation time in milliseconds since 1970. 1735689600000 must come back as
// 2025-01-01T00:00:00.000Z in created_at, so the two change together.
folder::Folder case_file() { return {"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL, false, false}; }

std::vector<std::uint8_t> update_of(ycrdt::Doc& doc) { return doc.encode_state_as_update_v1(); }

// A gtest ASSERT cannot be used in a function that returns a value, so a failed snapshot is
// recorded with its error text and the caller goes on with an empty board. A size ASSERT in the
// caller then stops it before it indexes an empty list.
BoardExport snapshot(ycrdt::Doc& doc) {
  auto board = snapshot_board("k3v9q0x2ma", "Tenants", case_file(), update_of(doc));
  EXPECT_TRUE(board) << (board ? "" : board.error());
  return board ? *board : BoardExport{};
}

// The pointer leads into board.objects, so the board must stay alive and unchanged while it is
// used. The first match wins, and an id that is not found gives nullptr.
const Json* record_with_id(const BoardExport& board, std::string_view id) {
  for (const Json& record : board.objects) {
    if (text_at(record, "id") == id) return &record;
  }
  return nullptr;
}

TEST(SnapshotBoard, EmptyUpdateGivesAnEmptyBoardWithTheCaseFile) {
  // Zero bytes count as an empty board, not as a decoding error; the names, color and creation
  // time still come from the arguments.
  auto board = snapshot_board("k3v9q0x2ma", "Tenants", case_file(), {});
  ASSERT_TRUE(board);
  EXPECT_TRUE(board->objects.empty());
  EXPECT_TRUE(board->connections.empty());
  EXPECT_TRUE(board->ordered_object_ids.empty());
  EXPECT_TRUE(board->note_markdown.empty());
  EXPECT_EQ(board->office_id, "k3v9q0x2ma");
  EXPECT_EQ(board->office_name, "Tenants");
  EXPECT_EQ(board->board_id, "a1b2c3d4e5");
  EXPECT_EQ(board->board_name, "Rent strike");
  EXPECT_EQ(board->board_color, "#dcc4c4");
  EXPECT_EQ(board->created_at, "2025-01-01T00:00:00.000Z");
  // No update time is passed in, so the value is checked by length: 10 characters of date, T, 8 of
  // time, 4 for the milliseconds and Z make 24.
  EXPECT_EQ(board->updated_at.size(), 24u);
}

TEST(SnapshotBoard, BytesThatAreNoUpdateAreRefused) {
  const std::vector<std::uint8_t> junk{0xff, 0xff, 0xff};
  auto board = snapshot_board("o", "O", case_file(), junk);
  ASSERT_FALSE(board);
  EXPECT_TRUE(board.error().starts_with("Invalid CRDT update bytes: ")) << board.error();
  // Strictly longer than the prefix, so a reason must follow it.
  EXPECT_GT(board.error().size(), std::string_view("Invalid CRDT update bytes: ").size());
}

TEST(SnapshotBoard, RecordsTakeTheirKeyAsIdAndZOrderKeepsLastPlaces) {
  ycrdt::Doc doc;
  {
    auto txn = doc.transact();
    auto objects = doc.get_map("objects");
    auto record = objects.set_type(txn, "k", ycrdt::TypeKind::Map).as_map();
    // The stored id disagrees with the map key on purpose. The expected record has id k, so the
    // key overrides what the record says about itself.
    record.set(txn, "id", ycrdt::Any("x"));
    record.set(txn, "type", ycrdt::Any("label"));
    objects.set(txn, "plain", ycrdt::Any("not a map"));
    auto z = doc.get_array("zOrder");
    // The number 3 is dropped, and a repeated id keeps its last place: a at 0 gives way to a at 3,
    // b at 1 to b at 5, which leaves a, c, b.
    z.insert(txn, 0, {ycrdt::Any("a"), ycrdt::Any("b"), ycrdt::Any(3), ycrdt::Any("a"), ycrdt::Any("c"), ycrdt::Any("b")});
    auto thread = doc.get_map("connections").set_type(txn, "t1", ycrdt::TypeKind::Map).as_map();
    thread.set(txn, "sourceObjectId", ycrdt::Any("k"));
  }
  const BoardExport board = snapshot(doc);
  ASSERT_EQ(board.objects.size(), 2u);
  // The key k precedes plain both alphabetically and in the order of writing, so these indexes do
  // not show which of the two orders is used.
  EXPECT_EQ(board.objects[0], Json::parse(R"({"id":"k","type":"label"})"));
  EXPECT_EQ(board.objects[1], Json("not a map"));
  EXPECT_EQ(board.ordered_object_ids, (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_EQ(board.connections.size(), 1u);
  EXPECT_EQ(board.connections[0], Json::parse(R"({"id":"t1","sourceObjectId":"k"})"));
}

TEST(SnapshotBoard, TextNotesTakeTheirFragmentOthersNever) {
  ycrdt::Doc doc;
  {
    auto txn = doc.transact();
    auto objects = doc.get_map("objects");
    // Each record starts with the content "stored", so finding that text later means that the
    // fragment was not used.
    auto add = [&](const char* id, const char* type) {
      auto record = objects.set_type(txn, id, ycrdt::TypeKind::Map).as_map();
      record.set(txn, "type", ycrdt::Any(type));
      record.set(txn, "content", ycrdt::Any("stored"));
    };
    add("rich", "text");
    add("bare", "text");
    add("empty", "text");
    add("tag", "text");
    add("label", "label");
    // A fragment belongs to a record through its name, which is "note:" followed by the record id.
    auto rich = doc.get_xml_fragment("note:rich").insert_element(txn, 0, "paragraph");
    rich.insert_text(txn, 0).insert(txn, 0, "Hi");
    // An element without text still counts as content: the record takes the markup, while its
    // Markdown is empty.
    doc.get_xml_fragment("note:tag").insert_element(txn, 0, "widget");
    // This fragment has text, but its record is a label, so the stored content stays and no
    // Markdown is made.
    doc.get_xml_fragment("note:label").insert_element(txn, 0, "paragraph").insert_text(txn, 0).insert(txn, 0, "x");
    // A fragment whose only text was removed again has an empty XML text.
    auto gone = doc.get_xml_fragment("note:empty").insert_text(txn, 0);
    gone.insert(txn, 0, "z");
    gone.remove(txn, 0, 1);
  }
  const BoardExport board = snapshot(doc);
  EXPECT_EQ(text_at(*record_with_id(board, "rich"), "content"), "<paragraph>Hi</paragraph>");
  EXPECT_EQ(text_at(*record_with_id(board, "bare"), "content"), "stored");
  EXPECT_EQ(text_at(*record_with_id(board, "empty"), "content"), "stored");
  EXPECT_EQ(text_at(*record_with_id(board, "tag"), "content"), "<widget></widget>");
  EXPECT_EQ(text_at(*record_with_id(board, "label"), "content"), "stored");
  // The tag entry is present although empty. The difference matters when rendering, where a blank
  // note replaces the stored content and a missing one does not.
  EXPECT_EQ(board.note_markdown, (std::map<std::string, std::string>{{"rich", "Hi"}, {"tag", ""}}));
}

TEST(AnyToJson, NumbersBytesAndSharedTypes) {
  struct Case {
    ycrdt::Any in;
    std::string json;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Whole doubles lose their fraction, negative zero becomes 0, and NaN and the infinities become
  // null because JSON cannot express them. The BigInt is -(2^53 + 1), which a double cannot hold,
  // so its exact digits show that it does not pass through one.
  const Case cases[] = {
      {ycrdt::Any(3.0), "3"},
      {ycrdt::Any(-2.0), "-2"},
      {ycrdt::Any(-0.0), "0"},
      {ycrdt::Any(2.5), "2.5"},
      {ycrdt::Any(ycrdt::Any::Float32{0.5f}), "0.5"},
      {ycrdt::Any(1735689600000.0), "1735689600000"},
      {ycrdt::Any(nan), "null"},
      {ycrdt::Any(inf), "null"},
      {ycrdt::Any(-inf), "null"},
      {ycrdt::Any(int64_t{-7}), "-7"},
      {ycrdt::Any(ycrdt::Any::BigInt{-9007199254740993}), "-9007199254740993"},
      {ycrdt::Any(ycrdt::Any::Bytes{1, 255}), "[1,255]"},
      {ycrdt::Any(), "null"},
      {ycrdt::Any(nullptr), "null"},
      {ycrdt::Any(ycrdt::Any::Object{{"b", ycrdt::Any(1)}, {"a", ycrdt::Any(true)}}), R"({"a":true,"b":1})"},
  };
  // The dumped text is compared because Json values 3 and 3.0 count as equal, which would hide a
  // wrong number type.
  for (const Case& c : cases) EXPECT_EQ(any_to_json(c.in).dump(), c.json) << c.json;

  // 1e20 is whole but exceeds the largest unsigned 64-bit value, about 1.8e19, so it has to stay a
  // float.
  const Json big = any_to_json(ycrdt::Any(1e20));
  EXPECT_TRUE(big.is_number_float());
  EXPECT_EQ(big.get<double>(), 1e20);
  EXPECT_TRUE(any_to_json(ycrdt::Any(5.0)).is_number_unsigned());
  // is_number_integer also holds for unsigned numbers, but -5 leaves just the signed kind.
  EXPECT_TRUE(any_to_json(ycrdt::Any(-5.0)).is_number_integer());

  ycrdt::Doc doc;
  {
    auto txn = doc.transact();
    auto root = doc.get_map("m");
    auto nested = root.set_type(txn, "nested", ycrdt::TypeKind::Map).as_map();
    nested.set(txn, "n", ycrdt::Any(4.0));
    root.set_type(txn, "list", ycrdt::TypeKind::Array).as_array().push(txn, ycrdt::Any("x"));
    root.set_type(txn, "words", ycrdt::TypeKind::Text).as_text().insert(txn, 0, "hi");
    root.set_subdoc(txn, "sub", ycrdt::SubDoc{"guid-1", ycrdt::Any(ycrdt::Any::Object{})});
  }
  // Nested shared types convert recursively, text becomes a plain string, and the subdocument
  // shrinks to its guid with the empty options left out.
  EXPECT_EQ(any_to_json(ycrdt::Value(ycrdt::SharedRef(doc.get_map("m")))).dump(),
            R"({"list":["x"],"nested":{"n":4},"sub":{"guid":"guid-1"},"words":"hi"})");
}

TEST(TimeText, CivilDatesAndTheYear10000) {
  // 2000 is a leap year and 2100 is not, which covers both century rules. 253402300799999 is the
  // last millisecond with a four-digit year; one more gives empty text, and so does the largest
  // 64-bit value, without wrapping round.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000ULL, "2000-02-29T00:00:00.000Z"},
      {1735689599999ULL, "2024-12-31T23:59:59.999Z"},
      {4107542400123ULL, "2100-03-01T00:00:00.123Z"},
      {253402300799999ULL, "9999-12-31T23:59:59.999Z"},
      {253402300800000ULL, ""},
      {std::numeric_limits<std::uint64_t>::max(), ""},
  };
  for (const auto& [millis, text] : cases) EXPECT_EQ(format_time_text(millis), text) << millis;
}

TEST(LowercaseExtension, OnlyAsciiLettersAfterTheLastDot) {
  // A dot at the very start does not begin an extension, so .JPG stays, while .Profile.JPG has a
  // later dot and changes. In ÄB the B is lowered and the Ä kept.
  const std::pair<const char*, const char*> cases[] = {
      {"Photo.JPG", "Photo.jpg"}, {"a.b.TXT", "a.b.txt"}, {".JPG", ".JPG"},         {"README", "README"},
      {"name.", "name."},         {"x.ÄB", "x.Äb"},       {".Profile.JPG", ".Profile.jpg"}, {"K3V9.Mp4", "K3V9.mp4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lowercase_extension(in), out) << in;
}

TEST(PathFileName, LastOrdinaryComponentElseTheText) {
  // Trailing slashes and single dots are skipped, so a/./ gives a. When the path ends in .. or has
  // no ordinary part, the whole text comes back. A query is not cut off: p6?x is the name.
  const std::pair<const char*, const char*> cases[] = {
      {"/media/folders/a1/images/k2k2", "k2k2"}, {"a/b/", "b"}, {"a//b", "b"},  {"a/./", "a"},
      {"./a", "a"},                              {"", ""},      {"/", "/"},     {".", "."},
      {"a/..", "a/.."},                          {"..", ".."},  {"name", "name"}, {"/media/index/images/p6?x", "p6?x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_file_name(in), out) << in;
}

TEST(NormalizeEventType, ExactNames) {
  // The match is case-sensitive, so Meeting is as unknown as an empty or absent type, and these
  // fall back to gathering.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"workshop", "workshop"}, {"work", "workshop"},     {"deadline", "deadline"}, {"open", "deadline"},
      {"meeting", "meeting"},   {"Meeting", "gathering"}, {"", "gathering"},        {std::nullopt, "gathering"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_event_type(in), out) << in.value_or("<none>");
}

}  // namespace
}  // namespace tavrin_host::export_
