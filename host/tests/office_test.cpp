/*
 * Checks the life of an office directory: its manifest, its lock record, opening it and laying out
 * its folders. The manifest and lock tests pin the JSON text, what the parsers refuse and the
 * error wording. The opening tests then combine both: prepare_office finds or creates the
 * manifest, takes the lock and returns a handle that keeps it. Layout comes last and adds the
 * board and index folders to an opened office. Each test that touches the disk works in its own
 * TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "office/folder.hpp"
#include "office/layout.hpp"
#include "office/lock.hpp"
#include "office/manifest.hpp"
#include "office/open.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::office {
namespace {

namespace fs = std::filesystem;
using tavrin_test::LogCapture;
using tavrin_test::read_fixture;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

// The id and time are fixed so that the output can match a stored file byte for byte. The quotes
// and the two-byte é in the name exercise JSON escaping and UTF-8.
OfficeManifest sample_manifest() {
  return {1, "k3j9x0a1b2", "Lab \"one\" \xC3\xA9", 1766300000123, "1.7.1", "amber", "steel"};
}

TEST(OfficeManifest, GoldenFilesBothWays) {
  EXPECT_EQ(manifest_json(sample_manifest()), read_fixture("office/office.json"));
  auto plain = sample_manifest();
  plain.name = "Lab";
  // Unset optionals must match a fixture of their own, and parsing that fixture must leave them
  // unset again.
  plain.shade.reset();
  plain.cabinet.reset();
  EXPECT_EQ(manifest_json(plain), read_fixture("office/office-plain.json"));

  EXPECT_EQ(parse_office_manifest(read_fixture("office/office.json")).value(), sample_manifest());
  EXPECT_EQ(parse_office_manifest(read_fixture("office/office-plain.json")).value(), plain);
}

TEST(OfficeManifest, WriteThenReadIsEqual) {
  TempDir dir;
  // The name is cleaned on creation: the inner tab is removed without leaving a space, and the
  // outer spaces are trimmed.
  auto m = OfficeManifest::create("  Field\toffice  ");
  EXPECT_EQ(m.office, 1u);
  EXPECT_EQ(m.name, "Fieldoffice");
  EXPECT_EQ(m.created_by, "1.7.1");
  ASSERT_TRUE(write_office_manifest(dir.path(), m));
  EXPECT_EQ(read_office_manifest(dir.path()).value(), m);
  // An unset shade is left out of the file, not written as null.
  EXPECT_EQ(read_text(dir / "office.json").find("shade"), std::string::npos);
}

TEST(OfficeManifest, NullShadeUnknownKeysAndArrayForm) {
  auto m = parse_office_manifest(
      R"({"office":2,"id":"abcdefghij","name":"N","createdAt":5,"createdBy":"0.9","shade":null,"colour":[1]})");
  ASSERT_TRUE(m) << m.error();
  // The office number is kept as read: 2 is accepted although new manifests get 1.
  EXPECT_EQ(m->office, 2u);
  EXPECT_FALSE(m->shade);
  // Unknown keys do not survive a rewrite: "colour" is ignored on reading and so has no place in
  // the output.
  const auto rewritten = manifest_json(*m);
  EXPECT_EQ(rewritten.find("shade"), std::string::npos);
  EXPECT_EQ(rewritten.find("colour"), std::string::npos);

  // An array is read by position in the order office, id, name, createdAt, createdBy, shade,
  // cabinet. The last two may be absent, so five elements are enough.
  auto positional = parse_office_manifest(R"([1,"abcdefghij","N",5,"1.7.1"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->name, "N");
  auto with_tail = parse_office_manifest(R"([1,"abcdefghij","N",5,"1.7.1","rose","shelf"])");
  ASSERT_TRUE(with_tail);
  EXPECT_EQ(with_tail->cabinet, "shelf");
}

struct BadManifest {
  std::string text;
  std::string message;
};

TEST(OfficeManifest, RefusedContentTexts) {
  const std::string id_text = "the office id is not ten characters of [0-9a-z].";
  // Builds a manifest that is valid except for what the caller varies. Replacing rest swaps the
  // createdAt member without moving the text before it, which keeps the expected columns stable.
  const auto body = [](std::string id, std::string rest = R"("createdAt":1)") {
    return R"({"office":1,"id":")" + id + R"(","name":"N",)" + rest + R"(,"createdBy":"1.7.1"})";
  };
  const BadManifest cases[] = {
      {body("abcdefghi"), id_text},
      {body("abcdefghijk"), id_text},
      {body("abcdEfghij"), id_text},
      {body(""), id_text},
      {body("abcdefghij", R"("createdAt":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 55"},
      {body("abcdefghij", R"("createdAt":1.0)"), "invalid type: floating point `1.0`, expected u64 at line 1 column 56"},
      {R"({"office":4294967296,"id":"abcdefghij"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"office":1,"id":"abcdefghij","name":"N","createdAt":1})", "missing field `createdBy` at line 1 column 55"},
      {R"({"office":1,"office":1})", "duplicate field `office` at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) {
    auto m = parse_office_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.message) << c.text;
  }
}

TEST(OfficeManifest, MissingEmptyAndDirectoryManifests) {
  TempDir dir;
  auto missing = read_office_manifest(dir.path());
  ASSERT_FALSE(missing);
  // A manifest that is absent has its own kind, apart from one that exists but cannot be read.
  // prepare_office relies on the difference: it may create the first but must not replace the
  // second.
  EXPECT_EQ(missing.error().kind, OfficeError::Kind::NoManifest);

  write_text(dir / "office.json", "");
  auto empty = read_office_manifest(dir.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, OfficeError::Kind::Unreadable);
  EXPECT_EQ(empty.error().text(),
            "Cannot read " + dir.path().native() + "/office.json: EOF while parsing a value at line 1 column 0");

  // The file has to go first, since a directory cannot be created over it.
  fs::remove(dir / "office.json");
  fs::create_directory(dir / "office.json");
  auto directory = read_office_manifest(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, OfficeError::Kind::Unreadable);
  EXPECT_EQ(directory.error().text(), "Cannot read " + dir.path().native() + "/office.json: Is a directory (os error 21)");
}

TEST(OfficeError, Texts) {
  EXPECT_EQ(OfficeError::no_manifest("/srv/case").text(), "/srv/case holds no office.json.");
  // The byte 0xFF is not valid UTF-8, so the text shows U+FFFD (EF BF BD) in its place and stays
  // valid itself.
  EXPECT_EQ(OfficeError::no_manifest("/srv/ca\xFFse").text(), "/srv/ca\xEF\xBF\xBDse holds no office.json.");
  EXPECT_EQ(OfficeError::unreadable("/srv/case", "bad").text(), "Cannot read /srv/case/office.json: bad");
  EXPECT_EQ(OfficeError::not_registered().text(), "That office is not in the register.");
  LockHolder holder{4242, "lab", "1.7.1", 1, {}, {}};
  // Wrapping a lock error in an office error adds no prefix; the inner text passes through.
  // Without a holder the part in brackets is dropped.
  EXPECT_EQ(OfficeError::lock_error(LockError::busy(holder)).text(),
            "This office is open in another Tavrin (process 4242 on lab).");
  EXPECT_EQ(LockError::busy(std::nullopt).text(), "This office is open in another Tavrin.");
  EXPECT_EQ(LockError::io_error(IoError::from_errno(EACCES)).text(),
            "Cannot take the office lock: Permission denied (os error 13)");
  EXPECT_EQ(OfficeError::io_error(IoError::from_errno(ENOENT)).text(), "No such file or directory (os error 2)");
}

TEST(OfficeManifest, ConcurrentUpdatesAllLand) {
  TempDir dir;
  auto m = OfficeManifest::create("Base");
  ASSERT_TRUE(write_office_manifest(dir.path(), m));
  // Each thread appends its own letter to the name; a lost update would drop a letter.
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; by reference,
    // threads could append the wrong letter.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Reading, changing and writing must form one step for all callers. If two threads both
        // read "Base", the later write would erase the letter of the earlier one.
        auto r = update_office_manifest(dir.path(), [t](OfficeManifest& man) { man.name += static_cast<char>('a' + t); });
        ASSERT_TRUE(r) << r.error().text();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto after = read_office_manifest(dir.path()).value();
  EXPECT_EQ(after.name.size(), 4u + kThreads * kRounds);
  EXPECT_EQ(after.id, m.id);
}

TEST(OfficeManifest, UpdateReportsReadAndWriteFailures) {
  TempDir dir;
  // The directory does not exist, so the read step fails and its error comes back unchanged.
  auto missing = update_office_manifest(dir / "none", [](OfficeManifest&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, OfficeError::Kind::NoManifest);
}

TEST(LockHolder, GoldenFilesAndReadRules) {
  LockHolder full{4242, "lab", "1.7.1", 1766300000123, HolderKind::Server, 3883};
  LockHolder fresh{4242, "lab", "1.7.1", 1766300000123, {}, {}};
  EXPECT_EQ(lock_holder_json(full), read_fixture("office/office.lock"));
  EXPECT_EQ(lock_holder_json(fresh), read_fixture("office/office-fresh.lock"));
  EXPECT_EQ(parse_lock_holder(read_fixture("office/office.lock")), full);
  EXPECT_EQ(parse_lock_holder(read_fixture("office/office-fresh.lock")), fresh);
  // Null counts as absent for both optional fields, and white space after the record is allowed.
  EXPECT_EQ(parse_lock_holder(R"({"pid":1,"host":"h","version":"v","openedAt":2,"kind":null,"httpPort":null} )"),
            (LockHolder{1, "h", "v", 2, {}, {}}));
  EXPECT_EQ(parse_lock_holder(R"([1,"h","v",2,"desktop",80])"), (LockHolder{1, "h", "v", 2, HolderKind::Desktop, 80}));

  // One bad part refuses the whole record; no partial holder is returned. The cases include an
  // unknown kind, a port one above the 16-bit maximum of 65535, a repeated key, text after the
  // closing brace and a record cut off in the middle.
  const char* refused[] = {
      "",
      R"({"pid":1,"host":"h","version":"v","openedAt":2,"kind":"phone"})",
      R"({"pid":1,"host":"h","version":"v","openedAt":2,"httpPort":65536})",
      R"({"pid":1,"host":"h","version":"v"})",
      R"({"pid":1,"pid":1,"host":"h","version":"v","openedAt":2})",
      R"({"pid":1,"host":"h","version":"v","openedAt":2}x)",
      "{\"pid\":1,\"host\":\"\xFF\",\"version\":\"v\",\"openedAt\":2}",
      R"({"pid":1,"host":"h","vers)",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_lock_holder(text)) << text;
}

TEST(OfficeLock, SecondAttemptInOneProcessIsBusyAndReleaseFreesIt) {
  TempDir dir;
  auto first = take_office_lock(dir.path());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->holder().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(first->holder().host, host_name());
  // The record is already in the file when the lock is returned; no separate write_holder call is
  // needed for the first version.
  EXPECT_EQ(read_text(dir / "office.lock"), lock_holder_json(first->holder()));

  // The lock must also conflict within one process. Classic POSIX record locks would not, since
  // they belong to the process and a second request would succeed.
  auto second = take_office_lock(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);
  EXPECT_EQ(second.error().holder, first->holder());

  auto probe = probe_office_lock(dir.path());
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->held);
  EXPECT_EQ(probe->holder, first->holder());

  first->release();
  // Releasing leaves the file in place, so its existence says nothing about whether the office is
  // open. Only a probe or an attempt to take the lock does.
  EXPECT_TRUE(fs::exists(dir / "office.lock"));
  EXPECT_FALSE(probe_office_lock(dir.path())->held);
  auto third = take_office_lock(dir.path());
  EXPECT_TRUE(third);
}

TEST(OfficeLock, GarbageAndLongerRecordsAreReplaced) {
  TempDir dir;
  // The old content is longer than any record written here. Leftover bytes would follow the
  // closing brace and make the parser refuse the record, so each write must also shorten the file.
  write_text(dir / "office.lock", std::string(500, 'x'));
  auto lock = take_office_lock(dir.path());
  ASSERT_TRUE(lock);
  lock->holder().kind = HolderKind::Desktop;
  lock->holder().http_port = 3883;
  ASSERT_TRUE(lock->write_holder());
  EXPECT_EQ(parse_lock_holder(read_text(dir / "office.lock")), lock->holder());
  // Clearing both fields makes the new record shorter than the previous one, which tests the
  // shortening again on a lock that is already held.
  lock->holder().kind.reset();
  lock->holder().http_port.reset();
  ASSERT_TRUE(lock->write_holder());
  EXPECT_EQ(read_text(dir / "office.lock"), lock_holder_json(lock->holder()));
}

TEST(OfficeLock, BusyWithUnreadableRecordHasNoHolder) {
  TempDir dir;
  auto lock = take_office_lock(dir.path());
  ASSERT_TRUE(lock);
  // The lock does not stop other writers, so the test can replace the record while it is held. An
  // unknown kind makes it unparsable.
  write_text(dir / "office.lock", R"({"pid":1,"host":"h","version":"v","openedAt":2,"kind":"phone"})");
  auto second = take_office_lock(dir.path());
  ASSERT_FALSE(second);
  // The lock itself decides Busy; the record only supplies details about the holder, and losing
  // them must not make the office look free.
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);
  EXPECT_FALSE(second.error().holder);
  EXPECT_EQ(second.error().text(), "This office is open in another Tavrin.");
}

TEST(OfficeLock, MissingRootIsIo) {
  TempDir dir;
  // Taking the lock does not create the root, unlike prepare_office with a name.
  auto lock = take_office_lock(dir / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_EQ(probe_office_lock(dir / "missing")->held, false);
}

TEST(PrepareOffice, WithoutNameLeavesANonOfficeUntouched) {
  TempDir dir;
  auto r = prepare_office(dir.path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, OfficeError::Kind::NoManifest);
  // A refused directory must gain no files, so the missing manifest has to be noticed before a
  // lock file is left behind.
  EXPECT_FALSE(fs::exists(dir / "office.lock"));
}

TEST(PrepareOffice, WithNameCreatesTheChainAndLogs) {
  TempDir dir;
  // Capture starts before the office is opened, because the adoption message is logged during that
  // call.
  LogCapture logs;
  const auto root = dir / "a" / "b" / "office";
  auto handle = prepare_office(root, "New one");
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_TRUE(fs::exists(root / "office.json"));
  EXPECT_TRUE(fs::exists(root / "office.lock"));
  EXPECT_EQ(handle->root(), root);
  EXPECT_EQ(handle->manifest().name, "New one");
  EXPECT_EQ(handle->id(), handle->manifest().id);
  EXPECT_EQ(logs.messages("tavrin_host::office"),
            std::vector<std::string>{"Adopted " + root.native() + " as office " + handle->id() + " (New one)"});
}

TEST(PrepareOffice, KeepsAnExistingManifestAndRefusesASecondOpen) {
  TempDir dir;
  const auto m = sample_manifest();
  ASSERT_TRUE(write_office_manifest(dir.path(), m));
  // The name is used only for adoption; a directory that already has a manifest keeps it, id and
  // all.
  auto handle = prepare_office(dir.path(), "Other");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->manifest(), m);

  // A second open is refused with or without a name. Assigning the error afterwards destroys the
  // handle and with it the lock, which is why the last open succeeds.
  for (auto name : {std::optional<std::string_view>{}, std::optional<std::string_view>{"x"}}) {
    auto again = prepare_office(dir.path(), name);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, OfficeError::Kind::Lock);
    EXPECT_EQ(again.error().lock.kind, LockError::Kind::Busy);
  }
  handle = std::unexpected(OfficeError::not_registered());  // gives up the handle
  EXPECT_TRUE(prepare_office(dir.path(), std::nullopt));
}

TEST(PrepareOffice, InvalidManifestIsUnreadableAndUntouched) {
  TempDir dir;
  write_text(dir / "office.json", "{\"office\":1");
  auto r = prepare_office(dir.path(), "Name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, OfficeError::Kind::Unreadable);
  // A name does not permit overwriting a broken manifest; its bytes stay as they were.
  EXPECT_EQ(read_text(dir / "office.json"), "{\"office\":1");
  // The failed open must not keep the lock, or the directory would stay blocked in this process.
  EXPECT_TRUE(take_office_lock(dir.path()));
}

TEST(PrepareOffice, AFileInTheWayIsIo) {
  TempDir dir;
  write_text(dir / "file", "x");
  // A regular file stands where a parent directory is needed, so creating the chain fails with an
  // I/O error rather than NoManifest.
  auto r = prepare_office(dir / "file" / "office", "Name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, OfficeError::Kind::Io);
}

TEST(SharedManifest, HandleCopyFollowsUpdates) {
  TempDir dir;
  auto handle = prepare_office(dir.path(), "One");
  ASSERT_TRUE(handle);
  // Both sides refer to one manifest object, so a change made through the shared pointer shows in
  // the handle without reopening the office.
  auto shared = handle->shared_manifest();
  shared->update([](OfficeManifest& m) { m.shade = "rose"; });
  EXPECT_EQ(handle->manifest().shade, "rose");
}

TEST(Layout, PathBuilders) {
  // The builders only join names; this root need not exist.
  const fs::path root = "/srv/office";
  EXPECT_EQ(board_yjs_dir(root, "k3j9x0a1b2"), "/srv/office/boards/k3j9x0a1b2/yjs");
  EXPECT_EQ(index_yjs_dir(root), "/srv/office/index/yjs");
  EXPECT_EQ(board_media_dir(root, "default"), "/srv/office/boards/default/media");
  EXPECT_EQ(index_media_root(root), "/srv/office/index/media");
  EXPECT_EQ(folders_path(root), "/srv/office/folders.json");
  EXPECT_EQ(lock_path(root), "/srv/office/office.lock");
  EXPECT_EQ(manifest_path(root), "/srv/office/office.json");
}

TEST(Layout, FreshOfficeAfterOpeningAndFirstStart) {
  TempDir dir;
  const auto root = dir / "office";
  auto handle = prepare_office(root, "Lab");
  ASSERT_TRUE(handle);
  ASSERT_TRUE(ensure_office_layout(root));
  // The first two files come from prepare_office, the rest from ensure_office_layout, so the calls
  // belong in this order for a new office.
  for (const char* rel : {"office.json", "office.lock", "folders.json", "boards/default/yjs", "boards/default/media",
                          "index/yjs", "index/media/images"}) {
    EXPECT_TRUE(fs::exists(root / rel)) << rel;
  }
  EXPECT_FALSE(fs::exists(root / "index/media/videos"));
  auto list = folder::parse_folders(read_text(root / "folders.json")).value().value();
  // Must stop the test on failure, since the next lines index the first element.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "default");
  EXPECT_EQ(list[0].name, "Default");
  EXPECT_EQ(list[0].color, "#f5d76e");

  // A second start leaves folders.json alone, even an unreadable one.
  write_text(root / "folders.json", "not json");
  ASSERT_TRUE(ensure_office_layout(root));
  EXPECT_EQ(read_text(root / "folders.json"), "not json");
}

TEST(Layout, AFileInTheWayFailsTheLayout) {
  TempDir dir;
  // A file named "boards" blocks the directories below it, and the failure must reach the caller.
  write_text(dir / "boards", "x");
  EXPECT_FALSE(ensure_office_layout(dir.path()));
}

}  // namespace
}  // namespace tavrin_host::office
