/*
 * Pins down the record reader through a small four-field record: which texts it accepts, and the
 * exact message, kind and position of its refusals. A helper ties each JSON key to a member, reads
 * the record and then checks that nothing follows it. Further tests cover integer limits, the
 * mapping to I/O errors, and the writer's pretty and compact output, compared byte for byte.
 */
#include "json/record_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.hpp"

namespace tavrin_host::json {
namespace {

// A small record shaped like the office's files: two required keys, one nullable, one defaulted.
struct Sample {
  std::string id;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
};

Result<Sample> read_sample(std::string_view text) {
  Sample s;
  // The order here is also the order of values in the array form, so rows cannot be rearranged
  // freely. Values are written straight into s, which therefore has to outlive the read.
  const Field fields[] = {
      string_field("id", s.id),
      unsigned_field("count", std::numeric_limits<std::uint32_t>::max(), "u32",
                     [&](std::uint64_t v) { s.count = v; }),
      optional_string_field("note", s.note),
      bool_field("flag", Presence::Defaulted, s.flag),
  };
  Reader reader(text);
  if (auto r = read_record(reader, "a sample", fields); !r) return std::unexpected(r.error());
  // Reading the record ends at its closing bracket, so this second step is what rejects a complete
  // object followed by a stray x.
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return s;
}

struct FailCase {
  std::string input;
  ErrorKind kind;
  std::string message;
};

class RecordErrors : public ::testing::TestWithParam<FailCase> {};

TEST_P(RecordErrors, ExactTextAndKind) {
  const auto& c = GetParam();
  const auto result = read_sample(c.input);
  // Ends the test if the text was accepted, because a result holding a value has no error to
  // inspect below.
  ASSERT_FALSE(result) << c.input;
  EXPECT_EQ(result.error().message, c.message) << c.input;
  EXPECT_EQ(result.error().kind, c.kind) << c.input;
}

constexpr auto kEof = ErrorKind::UnexpectedEof;
constexpr auto kBad = ErrorKind::InvalidData;

// Input that stops too early is UnexpectedEof, even after a partial value of the wrong type such
// as tru for count; other refusals are InvalidData. Columns count bytes from 1 on the current
// line, with 0 for empty input. A duplicate id is reported at column 15, the colon after the
// second key, before its value is read. In the last case 27 bytes precede the brackets, so column
// 155 is the 128th bracket. The bare run of 200 brackets fails earlier: the first opens the record
// and the second stands where the id string belongs.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordErrors,
    ::testing::Values(
        FailCase{"", kEof, "EOF while parsing a value at line 1 column 0"},
        FailCase{"  \n ", kEof, "EOF while parsing a value at line 2 column 1"},
        FailCase{"{\"id\":\"a\",", kEof, "EOF while parsing an object at line 1 column 10"},
        FailCase{"{\"id\":\"a", kEof, "EOF while parsing a string at line 1 column 8"},
        FailCase{"{\"id\":", kEof, "EOF while parsing a value at line 1 column 6"},
        FailCase{"[\"a\",", kEof, "EOF while parsing a list at line 1 column 5"},
        FailCase{"{\"id\":\"\\u12", kEof, "EOF while parsing a string at line 1 column 11"},
        FailCase{"{\"id\":\"a\",\"count\":tru", kEof, "EOF while parsing a value at line 1 column 21"},
        FailCase{"{\"count\":1}", kBad, "missing field `id` at line 1 column 11"},
        FailCase{"{\n  \"id\": \"a\"\n}", kBad, "missing field `count` at line 3 column 1"},
        FailCase{"{\"id\":\"a\",\"id\":\"b\",\"count\":1}", kBad, "duplicate field `id` at line 1 column 15"},
        FailCase{"{\"id\":\"a\",\"count\":\"1\"}", kBad,
                 "invalid type: string \"1\", expected u32 at line 1 column 21"},
        FailCase{"{\"id\":\"a\",\"count\":-1}", kBad, "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        FailCase{"{\"id\":\"a\",\"count\":4294967296}", kBad,
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        FailCase{"{\"id\":\"a\",\"count\":1.5}", kBad,
                 "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
        FailCase{"{\"id\":\"a\",\"count\":1,\"flag\":null}", kBad,
                 "invalid type: null, expected a boolean at line 1 column 31"},
        FailCase{"{\"id\":\"a\",\"count\":1,\"flag\":1}", kBad,
                 "invalid type: integer `1`, expected a boolean at line 1 column 28"},
        FailCase{"{\"id\":7,\"count\":1}", kBad, "invalid type: integer `7`, expected a string at line 1 column 7"},
        FailCase{"{\"id\":\"a\",\"count\":1} x", kBad, "trailing characters at line 1 column 22"},
        FailCase{"{\"id\":\"a\" \"count\":1}", kBad, "expected `,` or `}` at line 1 column 11"},
        FailCase{"{\"id\" \"a\"}", kBad, "expected `:` at line 1 column 7"},
        FailCase{"{id:1}", kBad, "key must be a string at line 1 column 2"},
        FailCase{"{\"id\":\"a\",\"count\":1,}", kBad, "trailing comma at line 1 column 21"},
        FailCase{"{\"id\":\"a\",\"count\":01}", kBad, "expected `,` or `}` at line 1 column 20"},
        FailCase{"{\"id\":\"a\\x\"}", kBad, "invalid escape at line 1 column 10"},
        FailCase{"{\"id\":\"a\tb\"}", kBad, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        FailCase{"{\"id\":\"\xC3\x28\"}", kBad, "invalid UTF-8 in a string at line 1 column 9"},
        FailCase{"{\"id\":\"\\ud800x\"}", kBad, "lone leading surrogate in hex escape at line 1 column 13"},
        FailCase{"{\"id\":x}", kBad, "expected value at line 1 column 7"},
        FailCase{"\"text\"", kBad, "invalid type: string \"text\", expected a sample at line 1 column 6"},
        FailCase{"[\"a\"]", kBad, "invalid length 1, expected an array of 2 to 4 values at line 1 column 5"},
        FailCase{"[\"a\",1,null,true,5]", kBad, "trailing characters at line 1 column 18"},
        FailCase{"{\"id\":\"a\",\"count\":1,\"other\":[1,{\"x\":]}", kBad, "expected value at line 1 column 37"},
        FailCase{std::string(200, '['), kBad, "invalid type: sequence, expected a string at line 1 column 2"},
        FailCase{"3", kBad, "invalid type: integer `3`, expected a sample at line 1 column 1"},
        FailCase{"{\"id\":\"a\",\"count\":1,\"deep\":" + std::string(200, '[') + std::string(200, ']') + "}", kBad,
                 "recursion limit exceeded at line 1 column 155"}));

// The key extra appears twice without an error, so the duplicate check does not extend to unknown
// keys. The two surrogate escapes must combine into one code point, U+1F600, which is four bytes
// in UTF-8.
TEST(RecordReader, ObjectKeysInAnyOrderUnknownKeysSkipped) {
  const auto s = read_sample(
      "{ \"extra\": {\"a\": [1, 2.5e3, null, \"\\u00e9\"]}, \"count\": 7,\n"
      "  \"id\": \"x\\u0041\\ud83d\\ude00\", \"extra\": true }");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "xA\xF0\x9F\x98\x80");
  EXPECT_EQ(s->count, 7u);
  EXPECT_FALSE(s->note);
  EXPECT_FALSE(s->flag);
}

TEST(RecordReader, NullableAcceptsNullAndAbsence) {
  auto with_null = read_sample(R"({"id":"a","count":1,"note":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->note);
  auto with_text = read_sample(R"({"id":"a","count":1,"note":"n"})");
  ASSERT_TRUE(with_text);
  EXPECT_EQ(with_text->note, "n");
  // A nullable key given twice is still a duplicate, even when the first was null.
  EXPECT_FALSE(read_sample(R"({"id":"a","count":1,"note":null,"note":"n"})"));
}

// Array values are matched to fields by position, and the nullable and defaulted ones at the end
// may be left out. To reach flag, the note before it has to be given, here as null.
TEST(RecordReader, PositionalArrayWithOptionalTail) {
  auto short_form = read_sample(R"(["a", 3])");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->id, "a");
  EXPECT_EQ(short_form->count, 3u);
  auto full = read_sample(R"(["a", 3, null, true])");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->flag);
}

// The count limit is inclusive: 4294967295 passes here, while 4294967296 is refused in the error
// table. An empty id also counts as present.
TEST(RecordReader, LargestValuesFit) {
  auto s = read_sample(R"({"id":"","count":4294967295})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 4294967295u);
  Reader r("18446744073709551615");
  EXPECT_EQ(r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64").value(),
            std::numeric_limits<std::uint64_t>::max());
  // One above the 64-bit maximum would wrap to 0 in plain unsigned arithmetic, so the reader has
  // to notice the overflow while it gathers digits.
  Reader over("18446744073709551616");
  EXPECT_FALSE(over.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"));
}

TEST(RecordReader, IoErrorCarriesKind) {
  const Error eof{ErrorKind::UnexpectedEof, "x"};
  const Error bad{ErrorKind::InvalidData, "y"};
  EXPECT_TRUE(is_unexpected_eof(to_io_error(eof)));
  EXPECT_FALSE(is_invalid_data(to_io_error(eof)));
  EXPECT_TRUE(is_invalid_data(to_io_error(bad)));
  EXPECT_EQ(to_io_error(bad).text(), "y");
}

TEST(JsonWriter, PrettyAndCompactForms) {
  std::string pretty;
  Writer p(pretty, Writer::Style::Pretty);
  p.begin_object();
  p.key("a");
  p.begin_array();
  p.end_array();
  p.key("b");
  p.begin_array();
  p.begin_object();
  p.key("c");
  p.string("q\"\\\n\x01\xFF");
  p.end_object();
  p.end_array();
  p.key("d");
  p.null();
  p.end_object();
  // Pretty output indents by two spaces per level, but an empty array stays on one line and no
  // newline follows the last brace.
  EXPECT_EQ(pretty,
            "{\n  \"a\": [],\n  \"b\": [\n    {\n      \"c\": \"q\\\"\\\\\\n\\u0001\xEF\xBF\xBD\"\n    }\n  ],\n"
            "  \"d\": null\n}");

  std::string compact;
  Writer c(compact, Writer::Style::Compact);
  c.begin_object();
  c.key("n");
  // The largest 64-bit value must come out with all its digits, which a detour through a double
  // would lose.
  c.unsigned_int(18446744073709551615u);
  c.key("t");
  c.boolean(true);
  c.end_object();
  EXPECT_EQ(compact, R"({"n":18446744073709551615,"t":true})");
}

}  // namespace
}  // namespace tavrin_host::json
