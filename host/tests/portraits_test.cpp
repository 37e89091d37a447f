/*
 * Checks the photograph bookkeeping as plain functions, with hand-made records, cards and listings
 * in place of a room. A record holds the card that names a photograph and the time since when none
 * does. The sweep plans deletions from records, cards, a completeness flag, the files on disk and
 * the current time, and updates the records in place. Deletion is a separate step that looks at
 * the records again before it touches files. The listing and deletion tests use real files in a
 * temporary folder.
 */
#include "rooms/portraits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::portraits {
namespace {

namespace fs = std::filesystem;
using tavrin_test::LogCapture;
using tavrin_test::TempDir;

// Sweep times are in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::uint64_t kDay = 86'400'000;

TEST(PhotoIdOf, Table) {
  // The id comes from the last path segment, so the trailing slash leaves nothing to match. Nine
  // characters before the dot or capital letters give no id, while a query, a fragment or a suffix
  // after the ten characters is cut off.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/media/index/images/abcde12345", "abcde12345"},
      {"/media/index/images/abcde12345?original=1", "abcde12345"},
      {"/media/index/images/abcde12345#x", "abcde12345"},
      {"abcde12345.board.jpg", "abcde12345"},
      {"abcde12345.png", "abcde12345"},
      {"Photo.png", std::nullopt},
      {"abcde1234.png", std::nullopt},
      {"ABCDE12345", std::nullopt},
      {"/a/b/abcde12345/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(photo_id_of(text), id) << text;
}

TEST(StoredForm, RoundTripAndCompactForm) {
  // The records are given out of key order and the expected text has them sorted, so equal records
  // give equal text. The quote inside the card id checks escaping.
  Records records{{"bbbbbbbbbb", {std::nullopt, 5}}, {"aaaaaaaaaa", {"card\"1", std::nullopt}}};
  const std::string json = portraits_json(records);
  EXPECT_EQ(json, R"({"aaaaaaaaaa":{"card":"card\"1","unnamedSince":null},"bbbbbbbbbb":{"card":null,"unnamedSince":5}})");
  EXPECT_EQ(parse_portraits(json), records);
  EXPECT_EQ(portraits_json({}), "{}");
}

TEST(StoredForm, Reading) {
  // Missing members read as empty values, and unknown ones are skipped even when they are nested.
  EXPECT_EQ(parse_portraits(R"({"aaaaaaaaaa":{}})")->at("aaaaaaaaaa"), Portrait{});
  EXPECT_EQ(parse_portraits(R"({"aaaaaaaaaa":{"extra":[1,{"x":2}],"card":"c"}})")->at("aaaaaaaaaa").card, "c");
  // One bad member rejects the whole text instead of dropping a record. A repeated key counts as
  // bad too, since either value could be the right one.
  for (const char* bad : {R"([])", R"({"a":1})", R"({"a":{"unnamedSince":-1}})", R"({"a":{"unnamedSince":1.5}})",
                          R"({"a":{"card":3}})", R"({"a":{"card":"x","card":"y"}})", R"({"a":{"card":{}}})", "{", ""}) {
    EXPECT_FALSE(parse_portraits(bad)) << bad;
  }
}

TEST(NameFromCards, LaterCardWinsAndDeletionOfOneIsNoMissingCard) {
  Records records;
  std::vector<CardRef> cards = {{"c1", "pppppppppp", 1}, {"c2", "pppppppppp", 2}};
  name_from_cards(records, cards);
  EXPECT_EQ(records.at("pppppppppp").card, "c2");
  // The record still says c2 here. Naming again from the remaining c1 has to come before the
  // missing-card check, or the photograph would look like one whose card was deleted.
  cards.pop_back();
  name_from_cards(records, cards);
  EXPECT_FALSE(names_missing_card(records, cards));
  EXPECT_TRUE(names_missing_card(records, {}));
  // A record without any card has none to miss.
  EXPECT_FALSE(names_missing_card(Records{{"qqqqqqqqqq", {}}}, {}));
}

TEST(Sweep, ThirtyDayBoundary) {
  // The stamp is 1000 and the sweep runs at 1000 + age, so one millisecond under the limit keeps
  // the photograph and the exact limit plans its deletion.
  for (const std::uint64_t age : {kUnnamedLimitMs - 1, kUnnamedLimitMs}) {
    Records records{{"pppppppppp", {"c1", 1000}}};
    const std::vector<CardRef> cards = {{"c1", std::nullopt, 1}};  // the card exists but names nothing
    const PhotoListing listing{{"pppppppppp", {{"/x"}, 1}}};
    const auto planned = plan_photograph_sweep(records, cards, true, listing, 1000 + age);
    EXPECT_EQ(planned.size(), age >= kUnnamedLimitMs ? 1u : 0u) << age;
  }
}

TEST(Sweep, DeletedCardDeletesAtOnceEvenWhenIncomplete) {
  // The card "gone" is in no list, which is enough to plan a deletion. The card c1 still exists
  // but names no photograph, so qqqqqqqqqq could only start aging, and an incomplete index must
  // not start that.
  Records records{{"pppppppppp", {"gone", std::nullopt}}, {"qqqqqqqqqq", {"c1", std::nullopt}}};
  const PhotoListing listing{{"pppppppppp", {}}, {"qqqqqqqqqq", {}}};
  LogCapture capture;
  const auto planned = plan_photograph_sweep(records, {{"c1", std::nullopt, 5}}, false, listing, 10 * kDay);
  EXPECT_EQ(planned, std::vector<std::string>{"pppppppppp"});
  EXPECT_FALSE(records.at("qqqqqqqqqq").unnamed_since) << "no aging while incomplete";
  EXPECT_TRUE(capture.messages("tavrin_host::portraits").empty());
}

TEST(Sweep, AdoptionStampingAndForgetting) {
  Records records{{"ffffffffff", {"c1", std::nullopt}}};  // files gone, no card names it: forgotten
  // The creation time 0 of c2 must not count as the earliest: with a limit of 0 the file from 99
  // would be adopted. The limit is 100, from c1. The file from 50 gets its record because c1 names
  // it, whatever its age.
  const std::vector<CardRef> cards = {{"c1", "nnnnnnnnnn", 100}, {"c2", std::nullopt, 0}};
  const PhotoListing listing{
      {"nnnnnnnnnn", {{"/n"}, 50}},
      {"oooooooooo", {{"/o"}, 99}},   // older than the earliest card: never adopted
      {"yyyyyyyyyy", {{"/y"}, 101}},  // newer: adopted and stamped
  };
  LogCapture capture;
  const auto planned = plan_photograph_sweep(records, cards, true, listing, 7 * kDay);
  EXPECT_TRUE(planned.empty());
  EXPECT_FALSE(records.contains("ffffffffff"));
  EXPECT_FALSE(records.contains("oooooooooo"));
  EXPECT_EQ(records.at("yyyyyyyyyy"), (Portrait{std::nullopt, 7 * kDay}));
  EXPECT_EQ(records.at("nnnnnnnnnn"), (Portrait{"c1", std::nullopt}));
  EXPECT_EQ(capture.messages("tavrin_host::portraits"),
            std::vector<std::string>{"The index has 1 more photograph(s) that no card names. The host deletes each "
                                     "one in 30 days unless a card names it first."});

  // Stamped once: the next sweep does not count it again, and the clock going back ages nothing.
  capture.clear();
  // The time 1 lies before the stamp of seven days. A plain unsigned difference would wrap to a
  // huge age and plan the deletion.
  EXPECT_TRUE(plan_photograph_sweep(records, cards, true, listing, 1).empty());
  EXPECT_TRUE(capture.messages("tavrin_host::portraits").empty());
}

TEST(Sweep, LastCardDeletedDeletesEveryNamedRecord) {
  // With no cards left, c1 is missing and its photograph goes at once. The second record never had
  // a card, so it stays out of the plan.
  Records records{{"aaaaaaaaaa", {"c1", std::nullopt}}, {"bbbbbbbbbb", {std::nullopt, std::nullopt}}};
  const PhotoListing listing{{"aaaaaaaaaa", {}}, {"bbbbbbbbbb", {}}};
  EXPECT_EQ(plan_photograph_sweep(records, {}, true, listing, 5), std::vector<std::string>{"aaaaaaaaaa"});
}

TEST(Listing, KindsPhotoIdsAndEarliestTime) {
  TempDir office;
  // There is no videos folder, so a kind that was never used must not fail the listing.
  for (const char* kind : {"images", "files"}) fs::create_directories(office / "index/media" / kind);
  const auto touch = [&](const fs::path& p, std::int64_t seconds) {
    tavrin_test::write_text(p, "x");
    const utimbuf t{seconds, seconds};
    ::utime(p.c_str(), &t);
  };
  touch(office / "index/media/images/abcde12345.jpg", 2000);
  // Shares its id with the file above: one entry with two paths, and the earlier 1000 seconds
  // become 1'000'000 milliseconds.
  touch(office / "index/media/images/abcde12345.board.jpg", 1000);
  touch(office / "index/media/files/zzzzz99999", 3000);
  touch(office / "index/media/images/Photo.png", 1);
  // This directory and the link below have well-formed ids, yet only regular files may count
  // towards the two entries.
  fs::create_directory(office / "index/media/images/dddddddddd");
  fs::create_symlink(office / "index/media/images/abcde12345.jpg", office / "index/media/images/llllllllll");

  const auto listing = list_index_photographs(office.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 2u);
  EXPECT_EQ(listing->at("abcde12345").paths.size(), 2u);
  EXPECT_EQ(listing->at("abcde12345").earliest, 1'000'000u);
  EXPECT_EQ(listing->at("zzzzz99999").earliest, 3'000'000u);
}

TEST(Delete, RemovesFilesOfStillUnnamedRecordsOnly) {
  TempDir office;
  fs::create_directories(office / "index/media/images");
  const fs::path a = office / "index/media/images/aaaaaaaaaa.jpg";
  const fs::path b = office / "index/media/images/bbbbbbbbbb.jpg";
  tavrin_test::write_text(a, "a");
  tavrin_test::write_text(b, "b");
  PortraitMap map;
  // The stamp decides, not the card: the first record still has a card but is stamped, so its file
  // goes.
  map.records = {{"aaaaaaaaaa", {"c1", 5}}, {"bbbbbbbbbb", {"c2", std::nullopt}}};  // b was named again
  LogCapture capture;
  // The id cccccccccc has no record and points at the second file, which must survive: a listed
  // file without a stamped record is left alone.
  delete_unnamed_photographs(map, {{"aaaaaaaaaa", {{a}, 0}}, {"bbbbbbbbbb", {{b}, 0}}, {"cccccccccc", {{b}, 0}}});
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(map.records.contains("aaaaaaaaaa"));
  EXPECT_TRUE(map.records.contains("bbbbbbbbbb"));
  EXPECT_TRUE(capture.contains("tavrin_host::portraits", log::Level::Info,
                               "Deleted the photograph aaaaaaaaaa from the index: no card names it."));
}

TEST(Delete, AFileThatResistsKeepsTheRecord) {
  TempDir office;
  const fs::path dir = office / "stubborn";
  fs::create_directories(dir / "inner");
  tavrin_test::write_text(dir / "inner" / "f", "x");  // a non-empty directory cannot be removed as a file
  PortraitMap map;
  map.records = {{"aaaaaaaaaa", {std::nullopt, 5}}};
  LogCapture capture;
  // The record and its stamp stay after the failure, so a later sweep can plan the deletion again.
  delete_unnamed_photographs(map, {{"aaaaaaaaaa", {{dir}, 0}}});
  EXPECT_TRUE(map.records.contains("aaaaaaaaaa"));
  // Exactly one message: the warning must not come with a line that reports a deletion.
  EXPECT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
}

}  // namespace
}  // namespace tavrin_host::portraits
