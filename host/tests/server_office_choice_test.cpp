/*
 * Checks how a server run settles on an office directory and words its refusals. A probe sorts a
 * path into one of four states, and the resolver then tries a named office, the last opened one
 * and the data directory in that order. The last test turns lock holders and office errors into an
 * exit status and a sentence. Expected messages are compared in full, so a change of wording in
 * the code has to be made here too.
 */
#include "server/office_choice.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;
using tavrin_test::write_text;

TEST(ProbeOfficeDir, States) {
  TempDir dir;
  fs::create_directories(dir / "office");
  write_text(dir / "office/office.json", "{}");
  // With a directory in the manifest's place the probe must look further, and folders.json then
  // makes this LegacyData.
  fs::create_directories(dir / "legacy/office.json");  // a directory, not a file
  write_text(dir / "legacy/folders.json", "[]");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "other");
  write_text(dir / "other/notes.txt", "x");
  write_text(dir / "file", "x");
  fs::create_directory_symlink(dir / "office", dir / "link");

  // A path that does not exist and an empty directory share one state, a plain file counts as
  // OtherFiles, and a link takes the state of the directory it points to.
  const std::pair<const char*, OfficeDirState> cases[] = {
      {"office", OfficeDirState::Office},        {"legacy", OfficeDirState::LegacyData},
      {"empty", OfficeDirState::MissingOrEmpty}, {"missing", OfficeDirState::MissingOrEmpty},
      {"other", OfficeDirState::OtherFiles},     {"file", OfficeDirState::OtherFiles},
      {"link", OfficeDirState::Office},
  };
  for (const auto& [name, state] : cases) {
    const auto probed = probe_office_dir(dir / name);
    ASSERT_TRUE(probed) << name;
    EXPECT_EQ(*probed, state) << name;
  }
  // A path beneath a regular file is an error, not MissingOrEmpty, so a caller cannot take it for
  // a free place.
  EXPECT_FALSE(probe_office_dir(dir / "file" / "below"));
}

TEST(ResolveOffice, Order) {
  TempDir dir;
  fs::create_directories(dir / "last");
  tavrin_data_dir::OfficeRegister reg;
  reg.last_opened_id = "b";
  // Directory "nope" is never created, so switching last_opened_id between "b" and "a" switches
  // between a present and a missing office.
  reg.offices = {{"a", dir / "nope", 1}, {"b", dir / "last", 2}};

  tavrin_data_dir::AppRegisterLookup lookup{std::nullopt, dir / "data", reg};
  auto chosen = resolve_office(lookup);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->first, dir / "last");
  EXPECT_EQ(office_source_text(chosen->second), "the office the Tavrin app opened last");

  // The test creates no /named, yet it is chosen: a named office wins without a check that it
  // exists.
  lookup.office = "/named";
  EXPECT_EQ(resolve_office(lookup)->second, OfficeSource::Named);
  lookup.office.reset();

  // A registered office that is missing stops the search with an error. It does not fall through
  // to the data directory.
  lookup.office_register->last_opened_id = "a";
  const auto gone = resolve_office(lookup);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, kExitUnusable);
  EXPECT_EQ(gone.error().message, "The office the Tavrin app opened last, at " + (dir / "nope").string() +
                                      ", is not there. Reconnect its drive, or pass --office.");

  // An id with no entry in the register does fall through, and the data directory is returned
  // although it was never created.
  lookup.office_register->last_opened_id = "unknown";
  EXPECT_EQ(resolve_office(lookup)->first, dir / "data");
  EXPECT_EQ(resolve_office(lookup)->second, OfficeSource::AppDataDir);

  lookup.data_dir.reset();
  EXPECT_EQ(resolve_office(lookup).error().message,
            "This account has no home directory to look for an office in. Pass --office.");
}

TEST(OfficeErrors, Messages) {
  const office::LockHolder server{812, "box", "1.7.1", 0, office::HolderKind::Server, 3883};
  const office::LockHolder desktop{7, "desk", "1.7.1", 0, office::HolderKind::Desktop, std::nullopt};

  // A busy office met while starting offers --wait, while refuse_open_office below tells the user
  // how to stop the holder, by its kind.
  const CliError busy = office_error_exit(office::OfficeError::lock_error(office::LockError::busy(server)), "/o");
  EXPECT_EQ(busy.status, kExitBusy);
  EXPECT_EQ(busy.message,
            "TAVRIN_HOST_SERVICES_LOCKED This office is open in another Tavrin (process 812 on box). Stop it first, "
            "or pass --wait.");

  EXPECT_EQ(office_error_exit(office::OfficeError::no_manifest("/o"), "/o").message,
            "/o holds no office.json. Pass --create to make an office there.");
  const CliError denied = office_error_exit(office::OfficeError::io_error(IoError::from_errno(EACCES)), "/o");
  EXPECT_EQ(denied.message, "Cannot use /o: Permission denied (os error 13).");
  EXPECT_EQ(denied.status, kExitUnusable);

  EXPECT_EQ(refuse_open_office(server).message,
            "This office is open in another Tavrin (process 812 on box). Stop the service first: sudo systemctl stop "
            "tavrin-server.");
  EXPECT_EQ(refuse_open_office(desktop).message, "This office is open in another Tavrin (process 7 on desk). Quit Tavrin first.");
  // With no holder known, the process and host are left out and the advice is the one for the
  // desktop.
  EXPECT_EQ(refuse_open_office(std::nullopt).message, "This office is open in another Tavrin. Quit Tavrin first.");
  EXPECT_EQ(refuse_open_office(std::nullopt).status, kExitBusy);
}

}  // namespace
}  // namespace tavrin_host::server
