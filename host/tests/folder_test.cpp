/*
 * Checks how a folder list becomes JSON and is read back, first as text in memory and then through
 * a file. The writing tests share the list from sample(), and the golden test runs it both ways
 * against fixtures. The parser tests cover the forms it accepts and, for refused text, the exact
 * message and the kind of error. The last tests take a list through read, sort and write in a
 * temporary directory, including paths that cannot be read or written.
 */
#include "office/folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/record_reader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::folder {
namespace {

namespace fs = std::filesystem;
using tavrin_test::read_fixture;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

// The second entry holds a tab, a control byte, a two-byte UTF-8 letter, an empty color and both
// flags set, so one list covers escaping as well as values that differ from the defaults.
FolderList sample() {
  return {{"default", "Default", "#f5d76e", 1766300000000, false, false},
          {"a1b2c3d4e5", "Tab\tand \x01 \xC3\xBC", "", 1766300000500, true, true}};
}

// Writer and parser are each held against the same stored text, so a matching mistake in both
// cannot pass as it would in a plain round trip.
TEST(Folders, GoldenFilesBothWays) {
  EXPECT_EQ(folders_pretty(sample()), read_fixture("office/folders.json"));
  EXPECT_EQ(folders_pretty({}), read_fixture("office/folders-empty.json"));
  EXPECT_EQ(parse_folders(read_fixture("office/folders.json")).value(), sample());
  EXPECT_EQ(parse_folders(read_fixture("office/folders-empty.json")).value(), FolderList{});
}

TEST(Folders, CompactForm) {
  std::string out;
  write_folder_json(out, sample()[1]);
  EXPECT_EQ(out,
            "{\"id\":\"a1b2c3d4e5\",\"name\":\"Tab\\tand \\u0001 \xC3\xBC\",\"color\":\"\",\"createdAt\":1766300000500,"
            "\"archived\":true,\"isTemplate\":true}");
  EXPECT_EQ(folders_compact({}), "[]");
  // The same folder twice shows that the writer joins entries with a bare comma and does not drop
  // duplicates.
  EXPECT_EQ(folders_compact({sample()[0], sample()[0]}),
            "[{\"id\":\"default\",\"name\":\"Default\",\"color\":\"#f5d76e\",\"createdAt\":1766300000000,"
            "\"archived\":false,\"isTemplate\":false},{\"id\":\"default\",\"name\":\"Default\",\"color\":\"#f5d76e\","
            "\"createdAt\":1766300000000,\"archived\":false,\"isTemplate\":false}]");
}

TEST(Folders, ReadForms) {
  // No text at all succeeds with an empty optional, which callers can tell apart from a list with
  // no entries.
  EXPECT_EQ(parse_folders(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_folders(" \r\n\t[ ] \n").value(), FolderList{});
  // Keys may come in any order and unknown ones are skipped, nested values included. A folder may
  // also be an array in the order id, name, color, createdAt, archived; flags left off the end are
  // false.
  auto lenient = parse_folders(
      R"([{"createdAt":3,"color":"c","name":"n","id":"x","extra":{"a":[1]}},["y","m","d",4],["z","m","d",5,true]])");
  ASSERT_TRUE(lenient) << lenient.error().text();
  const FolderList expected = {{"x", "n", "c", 3, false, false}, {"y", "m", "d", 4, false, false},
                               {"z", "m", "d", 5, true, false}};
  EXPECT_EQ(**lenient, expected);
}

struct Refused {
  // The eof flag picks which of the two error kinds must hold; the other must then be false.
  std::string text;
  bool eof;
  std::string message;
};

TEST(Folders, RefusedFilesAndTheirKinds) {
  // Columns count from 1, and a fault is placed where it becomes certain: in [{"name":"n"}] the
  // missing id is known at the closing brace, the 13th character.
  const Refused cases[] = {
      {"", true, "EOF while parsing a value at line 1 column 0"},
      {"[{\"id\":\"a\"", true, "EOF while parsing an object at line 1 column 10"},
      {"{}", false, "invalid type: map, expected an array of case files at line 1 column 1"},
      {"[1]", false, "invalid type: integer `1`, expected a case file at line 1 column 2"},
      {R"([{"name":"n"}])", false, "missing field `id` at line 1 column 13"},
      {R"([{"id":"a","name":"n","name":"m","color":"c","createdAt":1}])", false,
       "duplicate field `name` at line 1 column 29"},
      {R"([{"id":"a","name":"n","color":"c","createdAt":"1"}])", false,
       "invalid type: string \"1\", expected u64 at line 1 column 49"},
      {R"([{"id":"a","name":"n","color":"c","createdAt":1,"archived":null}])", false,
       "invalid type: null, expected a boolean at line 1 column 63"},
      {R"([{"id":"a","name":"n","color":"c","createdAt":1,"isTemplate":0}])", false,
       "invalid type: integer `0`, expected a boolean at line 1 column 62"},
      {"[] []", false, "trailing characters at line 1 column 4"},
      {R"([["a","n","c",1,false,false,1]])", false, "trailing characters at line 1 column 29"},
  };
  for (const auto& c : cases) {
    auto r = parse_folders(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(json::is_unexpected_eof(r.error()), c.eof) << c.text;
    EXPECT_EQ(json::is_invalid_data(r.error()), !c.eof) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
}

TEST(Folders, StableSortKeepsTiesInFileOrder) {
  // Three folders share the time 5 in the order c, b2, b1. Breaking ties by id would give b1, b2,
  // c instead, so the expected order proves that ties keep their place.
  FolderList list = {{"c", "", "", 5}, {"a", "", "", 1}, {"b2", "", "", 5}, {"b1", "", "", 5}, {"z", "", "", 0}};
  sort_folders(list);
  std::vector<std::string> ids;
  for (const auto& f : list) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "c", "b2", "b1"}));
}

TEST(Folders, FileReadSortsAndWriteRoundTrips) {
  TempDir dir;
  const auto path = dir / "folders.json";
  // A file that does not exist reads as an empty list, not as an error.
  EXPECT_EQ(read_folders_file(path).value(), FolderList{});

  // The later folder comes first and the other has an unknown key, so this one file tests both the
  // sort on reading and what a rewrite keeps.
  write_text(path, R"([{"id":"late","name":"","color":"","createdAt":9},{"id":"early","name":"","color":"","createdAt":2,"x":1}])");
  auto list = read_folders_file(path).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "early");
  ASSERT_TRUE(write_folders_file(path, list));
  const auto text = read_text(path);
  // Writing puts out the known fields alone: x is lost, and isTemplate, absent from the input,
  // appears as false.
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_NE(text.find("\"isTemplate\": false"), std::string::npos);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');

  fs::remove(path);
  // A directory at the path exists but cannot be read as a file, and that is an error, unlike a
  // missing file.
  fs::create_directory(path);
  EXPECT_FALSE(read_folders_file(path));
}

TEST(Folders, WritingIntoARemovedOfficeFailsCleanly) {
  TempDir dir;
  const auto office = dir / "office";
  // The office directory does not exist, and the write must report that rather than create it.
  auto r = write_folders_file(office / "folders.json", sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::error_code(ENOENT, std::generic_category()));
  EXPECT_FALSE(fs::exists(office / "folders.json.tmp"));
}

}  // namespace
}  // namespace tavrin_host::folder
