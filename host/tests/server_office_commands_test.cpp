/*
 * Checks the commands that describe and rename an office. The text tests feed fixed values to the
 * formatters, while the others run against real offices in a temporary directory. Where an office
 * has to be open elsewhere, a forked child takes it and reports through a pipe, and the test ends
 * that child before it asserts on the result.
 */
#include "server/office_commands.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "office/lock.hpp"
#include "office/open.hpp"
#include "server/office_choice.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;
using tavrin_test::write_text;

TEST(OfficeInfoText, Sizes) {
  // Units step by 1000, not 1024, with one decimal from KB upwards: 2'340'000'000 gives 2.3 GB. TB
  // is the largest unit, so bigger sizes just grow in number.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {999, "999 bytes"},       {1000, "1.0 KB"},
      {1'500'000, "1.5 MB"},   {2'340'000'000, "2.3 GB"}, {5'000'000'000'000'000, "5000.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(OfficeInfoText, Dates) {
  EXPECT_EQ(creation_date(0), "1970-01-01");
  // Times are milliseconds since 1970 in UTC. This one is 20441 whole days and some hours, which
  // lands on 2025-12-19.
  EXPECT_EQ(creation_date(1'766'159'171'000), "2025-12-19");
  EXPECT_EQ(creation_date(253'402'300'799'999), "9999-12-31");
  // One millisecond after the last four-digit year, the date is given up instead of printed with
  // five digits.
  EXPECT_EQ(creation_date(253'402'300'800'000), "an unknown date");
}

OfficeInfo sample() {
  OfficeInfo info;
  info.manifest.name = "Lab";
  info.manifest.id = "k3v9q0x2ma";
  info.manifest.created_at = 0;
  info.manifest.created_by = "1.7.1";
  info.path = "/srv/lab";
  info.case_files = 3;
  info.archived = 1;
  info.size_on_disk = 1500;
  return info;
}

TEST(OfficeInfoText, SevenLines) {
  OfficeInfo info = sample();
  info.open = OfficeInfo::Open::Holder;
  info.holder = office::LockHolder{812, "box", "1.7.1", 0, office::HolderKind::Server, 3883};
  EXPECT_EQ(format_office_info(info),
            "Lab\n"
            "  id          k3v9q0x2ma\n"
            "  path        /srv/lab\n"
            "  created     1970-01-01, by Tavrin 1.7.1\n"
            "  case files  3 (1 archived)\n"
            "  on disk     1.5 KB\n"
            "  open        in Tavrin Server 1.7.1 (process 812 on box, port 3883)\n");
  // A holder of unknown kind is plain "Tavrin", and without a port the port is left out of the
  // brackets.
  info.holder = office::LockHolder{9, "desk", "1.7.0", 0, std::nullopt, std::nullopt};
  info.archived = 0;
  const std::string text = format_office_info(info);
  EXPECT_NE(text.find("  case files  3\n"), std::string::npos);
  EXPECT_NE(text.find("  open        in Tavrin 1.7.0 (process 9 on desk)\n"), std::string::npos);
  // The holder from the step above is still set, which shows that the text follows the open state
  // and not the presence of a holder.
  info.open = OfficeInfo::Open::Unreadable;
  EXPECT_NE(format_office_info(info).find("  open        in another Tavrin\n"), std::string::npos);
  info.open = OfficeInfo::Open::No;
  EXPECT_NE(format_office_info(info).find("  open        no\n"), std::string::npos);
}

// A child process that holds the office open until it is killed; -1 when it could not open it.
pid_t hold_office_in_child(const fs::path& root) {
  // The pipe makes the parent wait until the child has tried to open the office, so the caller
  // does not race with it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // The handle stays in scope across the pause, which keeps the office held until the child is
    // killed.
    auto held = office::prepare_office(root, std::nullopt);
    const char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  const bool opened = ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  return opened ? child : -1;
}

// Waiting after the kill means the child is gone, and reaped, before the test goes on.
void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

fs::path make_office(const TempDir& dir, const std::string& name = "Lab") {
  const fs::path root = dir / "office";
  // The handle is dropped on return, so the office is closed again when the test starts to use it.
  auto handle = office::prepare_office(root, name);
  EXPECT_TRUE(handle);
  return root;
}

TEST(GatherOfficeInfo, BrokenFoldersCountNothingAndAHeldLockIsSeen) {
  TempDir dir;
  const fs::path root = make_office(dir);
  // Unreadable folders count as zero case files and do not make the whole report fail.
  write_text(root / "folders.json", "{broken");
  auto info = gather_office_info(root);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->case_files, 0u);
  EXPECT_EQ(info->open, OfficeInfo::Open::No);

  write_text(root / "folders.json",
             R"([{"id":"a","name":"A","color":"#fff","createdAt":1,"archived":true,"isTemplate":false},)"
             R"({"id":"b","name":"B","color":"#fff","createdAt":2,"archived":false,"isTemplate":false}])");
  const pid_t child = hold_office_in_child(root);
  ASSERT_GT(child, 0);
  info = gather_office_info(root);
  // The child is ended before the assertions, since a failed ASSERT returns at once and would
  // leave it running.
  end_child(child);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->case_files, 2u);
  EXPECT_EQ(info->archived, 1u);
  EXPECT_EQ(info->open, OfficeInfo::Open::Holder);
  // The pid proves that the holder was read from the lock of the other process.
  EXPECT_EQ(info->holder->pid, static_cast<std::uint32_t>(child));
}

TEST(GatherOfficeInfo, MissingManifestIsAnOfficeError) {
  TempDir dir;
  auto info = gather_office_info(dir.path());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().status, kExitUnusable);
  EXPECT_EQ(info.error().message, dir.path().string() + " holds no office.json. Pass --create to make an office there.");
}

TEST(OfficeRename, CleansTheNameAndWritesTheManifest) {
  TempDir dir;
  const fs::path root = make_office(dir);
  // A name of blanks becomes "Office", and one of 90 letters is cut to 80.
  ASSERT_TRUE(office_rename(root, "   "));
  EXPECT_EQ(office::read_office_manifest(root)->name, "Office");
  ASSERT_TRUE(office_rename(root, std::string(90, 'n')));
  EXPECT_EQ(office::read_office_manifest(root)->name, std::string(80, 'n'));
}

TEST(OfficeRename, RefusesAnOfficeOpenElsewhere) {
  TempDir dir;
  const fs::path root = make_office(dir);
  const pid_t child = hold_office_in_child(root);
  ASSERT_GT(child, 0);
  const auto renamed = office_rename(root, "New");
  end_child(child);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().status, kExitBusy);
  EXPECT_TRUE(renamed.error().message.ends_with(" Quit Tavrin first.")) << renamed.error().message;
  // A refused rename must leave the manifest as it was.
  EXPECT_EQ(office::read_office_manifest(root)->name, "Lab");
}

}  // namespace
}  // namespace tavrin_host::server
