/*
 * Checks the register of known offices from its JSON text up to the file on disk. The first tests
 * compare written and parsed text with fixtures, then come the rules for reading a missing,
 * damaged or cut-off file, recording an opened office, concurrent updates and the choice of the
 * data directory. Tests that touch the disk work in a TempDir of their own, and those that care
 * about logging hold a LogCapture while the reader runs.
 */
#include "office/tavrin_data_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "json/record_reader.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::tavrin_data_dir {
namespace {

namespace fs = std::filesystem;
using tavrin_host::log::Level;
using tavrin_test::LogCapture;
using tavrin_test::read_fixture;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

constexpr std::string_view kTarget = "tavrin_host::office";

// Must stay equal to the fixture offices.json, which is compared with it in both directions and
// read again by the lookup test.
OfficeRegister sample() {
  return {1,
          "k3j9x0a1b2",
          {{"k3j9x0a1b2", "/srv/case", 1766300000123}, {"zz00000001", "/home/u/Dropbox/Old office", 1766200000000}}};
}

TEST(OfficeRegister, GoldenFilesBothWays) {
  EXPECT_EQ(register_json(sample()).value(), read_fixture("office/offices.json"));
  EXPECT_EQ(register_json(OfficeRegister{}).value(), read_fixture("office/offices-empty.json"));
  EXPECT_EQ(parse_register(read_fixture("office/offices.json")).value(), sample());
  EXPECT_EQ(parse_register(read_fixture("office/offices-empty.json")).value(), OfficeRegister{});
}

TEST(OfficeRegister, ReadForms) {
  // Keys may come in another order, an unknown key is skipped, and a missing last-opened id reads
  // as none.
  auto absent = parse_register(R"({"offices":[],"version":3,"other":{"x":[]}})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->version, 3u);
  EXPECT_FALSE(absent->last_opened_id);
  // The same record is also accepted as an array with the fields in order: version, last-opened
  // id, offices, and within an office id, path and time.
  auto positional = parse_register(R"([1,null,[["a","/p",5]]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->offices.at(0), (OfficeEntry{"a", "/p", 5}));
  auto missing = parse_register(R"({"version":1})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(json::is_invalid_data(missing.error()));
  // The text is 13 characters long, so column 13 is the closing brace, where the reader learns
  // that the field will not come.
  EXPECT_EQ(missing.error().text(), "missing field `offices` at line 1 column 13");
  // Input that stops halfway is a different class of error from a missing field. The file reader
  // treats the two differently, as the damaged and cut-off tests below show.
  auto cut = parse_register(R"({"version":1,"offices":[{"id":"a")");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(json::is_unexpected_eof(cut.error()));
}

TEST(OfficeRegister, InvalidUtf8PathCannotBeWritten) {
  OfficeRegister reg;
  // The byte 0xFF occurs nowhere in valid UTF-8, so the path has no JSON form and the write must
  // report that instead of altering the path.
  reg.offices.push_back({"a", "/srv/\xFF", 1});
  EXPECT_EQ(register_json(reg).error(), "path contains invalid UTF-8 characters");
  TempDir dir;
  EXPECT_EQ(write_office_register(dir / "offices.json", reg).error(),
            "Cannot write the office register: path contains invalid UTF-8 characters");
  // These three bytes are U+FFFD, the replacement character, correctly encoded. A path that really
  // contains it is valid and must not be mistaken for a failed conversion.
  reg.offices[0].path = "/srv/\xEF\xBF\xBD";
  EXPECT_TRUE(register_json(reg));
}

TEST(ReadOfficeRegister, MissingFileIsEmptyAndSilent) {
  TempDir dir;
  LogCapture logs;
  EXPECT_EQ(read_office_register(dir / "offices.json"), OfficeRegister{});
  EXPECT_TRUE(logs.records().empty());
}

TEST(ReadOfficeRegister, DamagedFileMovesAside) {
  for (const char* text : {"{\"version\":1,,}", "{\"version\":1}", "[]x"}) {
    TempDir dir;
    LogCapture logs;
    const auto path = dir / "offices.json";
    // An earlier bad file is already there, so the check below also proves that the newly damaged
    // one replaces it.
    write_text(dir / "offices.json.bad", "older");
    write_text(path, text);
    EXPECT_EQ(read_office_register(path), OfficeRegister{});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_text(dir / "offices.json.bad"), text);
    const auto messages = logs.messages(kTarget);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(path.native() + " does not parse (")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("); moved to " + (dir / "offices.json.bad").native())) << messages[0];
    EXPECT_EQ(logs.records()[0].level, Level::Error);
  }
}

TEST(ReadOfficeRegister, EmptyOrCutOffFileStays) {
  // Both texts end before the JSON value is complete. Such a file is reported once but keeps its
  // place and content, unlike a damaged one, and the caller gets an empty register.
  for (const char* text : {"", "{\"version\":1,\"offi"}) {
    TempDir dir;
    LogCapture logs;
    const auto path = dir / "offices.json";
    write_text(path, text);
    EXPECT_EQ(read_office_register(path), OfficeRegister{});
    EXPECT_EQ(read_text(path), text);
    const auto messages = logs.messages(kTarget);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Cannot read " + path.native() + ": EOF while parsing")) << messages[0];
  }
}

TEST(RecordOpen, UpdatesInPlaceOrAppends) {
  auto reg = sample();
  reg.last_opened_id.reset();
  reg.record_open("zz00000001", "/new/place");
  ASSERT_EQ(reg.offices.size(), 2u);
  EXPECT_EQ(reg.offices[1].id, "zz00000001");
  EXPECT_EQ(reg.offices[1].path, "/new/place");
  // The bound is the newest time in the sample, while this entry began with 1766200000000, so only
  // a freshly taken time passes.
  EXPECT_GT(reg.offices[1].last_opened_at, 1766300000123u);
  EXPECT_EQ(reg.last_opened_id, "zz00000001");
  reg.record_open("zz00000001", "/new/place");
  EXPECT_EQ(reg.offices.size(), 2u);
  reg.record_open("newoffice1", "/x");
  ASSERT_EQ(reg.offices.size(), 3u);
  EXPECT_EQ(reg.offices[2].id, "newoffice1");
  EXPECT_EQ(reg.offices[0].id, "k3j9x0a1b2");
}

TEST(WriteOfficeRegister, CreatesTheDataDirectoryAndReadsBack) {
  TempDir dir;
  // Neither of the two directories above the file exists yet, so the write has to create both.
  const auto path = dir / "data" / "app.tavrin.desktop" / "offices.json";
  OfficeRegister reg;
  reg.last_opened_id = "abc";
  ASSERT_TRUE(write_office_register(path, reg));
  auto back = read_office_register(path);
  EXPECT_EQ(back, reg);
  // An absent id is written as an explicit null; the key is not left out.
  reg.last_opened_id.reset();
  ASSERT_TRUE(write_office_register(path, reg));
  EXPECT_NE(read_text(path).find("\"lastOpenedId\": null"), std::string::npos);
}

TEST(UpdateOfficeRegister, ConcurrentChangesAllLand) {
  TempDir dir;
  const auto path = dir / "offices.json";
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread 0 records a0 to a4 and thread 7 records h0 to h4, so all 40 ids differ. If two
        // updates read the same old register, one would overwrite the other and the final count
        // would fall below 40.
        const std::string id = std::string(1, static_cast<char>('a' + t)) + std::to_string(i);
        auto r = update_office_register(path, [&](OfficeRegister& reg) { reg.record_open(id, "/o/" + id); });
        // A failed ASSERT returns from this lambda only, so it ends this thread's rounds while the
        // other threads go on and are still joined.
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_office_register(path).offices.size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST(AppRegister, DataDirectoryChoice) {
  // Only an absolute first directory is used as given; a relative, null or empty one falls back to
  // .local/share under the home directory.
  EXPECT_EQ(app_data_dir("/xdg", "/home/u"), fs::path("/xdg/app.tavrin.desktop"));
  EXPECT_EQ(app_data_dir("relative", "/home/u"), fs::path("/home/u/.local/share/app.tavrin.desktop"));
  EXPECT_EQ(app_data_dir(nullptr, "/home/u"), fs::path("/home/u/.local/share/app.tavrin.desktop"));
  EXPECT_EQ(app_data_dir("", "/home/u"), fs::path("/home/u/.local/share/app.tavrin.desktop"));
}

TEST(AppRegister, LookupReadsOnlyWithoutANamedOffice) {
  TempDir dir;
  write_text(dir / "offices.json", read_fixture("office/offices.json"));
  // A register file is present here, yet naming an office leaves the register unset.
  auto named = app_register_lookup(fs::path("/srv/case"), dir.path());
  EXPECT_EQ(named.office, fs::path("/srv/case"));
  EXPECT_FALSE(named.office_register);
  auto unnamed = app_register_lookup(std::nullopt, dir.path());
  EXPECT_EQ(unnamed.office_register, sample());
  EXPECT_FALSE(app_register_lookup(std::nullopt, std::nullopt).office_register);

  LogCapture logs;
  // A lone brace is cut-off JSON. The lookup then yields no register, logs nothing and leaves the
  // file alone, whereas read_office_register would log an error for the same kind of text.
  write_text(dir / "offices.json", "{");
  EXPECT_FALSE(app_register_lookup(std::nullopt, dir.path()).office_register);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(fs::exists(dir / "offices.json"));
}

}  // namespace
}  // namespace tavrin_host::tavrin_data_dir
