/*
 * Runs the timed backups of a served office. prepare_backup_dir turns the serve options into a
 * BackupSchedule or a refusal; backup_arm takes that schedule, sleeps for what first_backup_wait
 * measures, then alternates run_scheduled_backup with a sleep of one interval. A run writes under
 * a partial name and renames the directory when the writing has ended, so the name of a backup
 * tells its state. Nothing is remembered between runs except what lies in the backup directory.
 * Disk work goes through rt::run_blocking, away from the coroutines.
 */
#include "server/backup_schedule.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "backup/dirs.hpp"
#include "media/free_space.hpp"
#include "office/error.hpp"
#include "office/locations.hpp"
#include "rt/blocking.hpp"
#include "rt/sleep.hpp"
#include "server/stamp.hpp"
#include "util/fsx.hpp"
#include "util/log.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using office::display_path;

constexpr std::string_view kTarget = "tavrin_host::server::serve";

// Compares whole components, not characters: /srv/office2 does not start with /srv/office, though
// the string does. A path starts with itself, so equal paths count as inside.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::string error_text(const std::error_code& ec) { return IoError{ec, {}}.text(); }

// One stamp with different suffixes gives sibling names in one directory, which lets the finishing
// rename stay on the same file system.
fs::path backup_path(const BackupSchedule& s, const std::string& stamp, std::string_view suffix) {
  return s.dir / fmt::format("{}{}{}", backup::kBackupPrefix, stamp, suffix);
}

// Old complete backups go only when final_dir is itself among the complete ones, so an incomplete
// run never pushes out a complete backup.
void prune(const BackupSchedule& schedule, const fs::path& final_dir) {
  auto complete = backup::complete_backups(schedule.dir);
  backup::sort_backup_paths(complete);
  if (std::find(complete.begin(), complete.end(), final_dir) != complete.end()) {
    const std::size_t keep = std::max<std::size_t>(schedule.keep, 1);
    // Relies on the sort putting the oldest first. With 9 complete and keep 7, indexes 0 and 1 go.
    // Adding keep to i, instead of subtracting it from the size, avoids unsigned wraparound when
    // there are fewer than keep.
    for (std::size_t i = 0; i + keep < complete.size(); ++i) backup::remove_backup(complete[i]);
  }
  // Incomplete backups do not count towards keep; the one this run may have made is spared and the
  // others are removed.
  for (const fs::path& incomplete : backup::list_backups(schedule.dir, backup::kIncompleteSuffix)) {
    if (incomplete != final_dir) backup::remove_backup(incomplete);
  }
}

}  // namespace

std::expected<std::optional<BackupSchedule>, CliError> prepare_backup_dir(const ServeArgs& args,
                                                                          const fs::path& office_dir) {
  if (!args.backup_dir) return std::nullopt;
  const fs::path dir = *args.backup_dir;
  // Tested before the directory is created, so a refused path leaves no new directory in the
  // office.
  if (starts_with_components(office::normalize_path(dir), office::normalize_path(office_dir))) {
    return std::unexpected(CliError{
        fmt::format("--backup-dir {} is inside the office. Put the backups beside it.", display_path(dir)), kExitUnusable});
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(CliError{
        fmt::format("Cannot create --backup-dir {}: {}.", display_path(dir), error_text(ec)), kExitUnusable});
  }
  return BackupSchedule{dir, args.backup_every, args.backup_keep, args.backup_format};
}

// The age comes from the directory's modification time. With an interval of 86400 s and a newest
// backup 30000 s old, the wait is 56400 s.
std::chrono::seconds first_backup_wait(const BackupSchedule& schedule, std::chrono::system_clock::time_point now) {
  auto finished = backup::finished_backups(schedule.dir);
  if (finished.empty()) return std::chrono::seconds(0);
  backup::sort_backup_paths(finished);
  struct stat st {};
  if (::stat(finished.back().c_str(), &st) != 0) return std::chrono::seconds(0);
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  // A time in the future, as after the clock was set back, must not postpone the backup, so it
  // counts as due.
  if (modified > now) return std::chrono::seconds(0);
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
  // The interval is unsigned 64-bit and the result signed. Without the cap a huge interval would
  // turn negative and look already elapsed.
  const auto interval = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
      std::min<std::uint64_t>(schedule.interval.count(), static_cast<std::uint64_t>(INT64_MAX / 2))));
  return age < interval ? interval - age : std::chrono::seconds(0);
}

// The references must outlive the coroutine; backup_arm keeps their targets in its own frame.
boost::asio::awaitable<void> run_scheduled_backup(const BackupSchedule& schedule, const fs::path& office_dir,
                                                  const RunBackup& run) {
  const std::string stamp = compact_utc_stamp();
  const fs::path partial = backup_path(schedule, stamp, backup::kPartialSuffix);

  auto prepare = [&schedule, &office_dir] {
    // Leftovers go first, so the space they held is free again when it is measured, and before
    // this run creates its own partial directory.
    for (const fs::path& left : backup::list_backups(schedule.dir, backup::kPartialSuffix)) backup::remove_backup(left);
    return media::has_free_space(schedule.dir, fsx::dir_size(office_dir));
  };
  const auto room = co_await rt::run_blocking(std::move(prepare));
  // An empty outer result means the blocking call failed; an inner false means too little space.
  if (!room || !*room) {
    log::error(kTarget, "The backup failed: {}",
               room ? fmt::format("The disk that holds {} would have less than 2 GB free after another backup. Tavrin "
                                  "took none and kept the older ones.",
                                  display_path(schedule.dir))
                    : room.error().text());
    co_return;
  }

  auto report = co_await run(partial, schedule.format);
  if (!report) {
    log::error(kTarget, "The backup failed: {}", report.error());
    co_return;
  }
  const fs::path final_dir = backup_path(schedule, stamp, report->complete() ? "" : backup::kIncompleteSuffix);
  auto finish = [&partial, &final_dir, &schedule]() -> std::optional<std::string> {
    std::error_code ec;
    // A failed rename returns before prune, so the older backups stay.
    fs::rename(partial, final_dir, ec);
    if (ec) return fmt::format("Cannot finish the backup {}: {}", display_path(final_dir), error_text(ec));
    prune(schedule, final_dir);
    return std::nullopt;
  };
  const auto finished = co_await rt::run_blocking(std::move(finish));
  // Success is an outer value holding an empty optional; an inner string is the rename's error.
  if (!finished || *finished) {
    log::error(kTarget, "The backup failed: {}", finished ? **finished : finished.error().text());
    co_return;
  }
  // The partial path is gone after the rename, so the last component of the reported path is put
  // under the final directory.
  report->target_dir = display_path(final_dir / fs::path(report->target_dir).filename());
  if (report->complete()) {
    log::info(kTarget, "{}", backup::describe_backup(*report));
  } else {
    log::warn(kTarget, "{}", backup::describe_backup(*report));
  }
}

// Parameters are taken by value because the coroutine outlives the caller's expressions.
boost::asio::awaitable<void> backup_arm(BackupSchedule schedule, fs::path office_dir, RunBackup run) {
  log::info(kTarget, "Backing up every {} s into {}, keeping {}", schedule.interval.count(), display_path(schedule.dir),
            schedule.keep);
  auto measure = [&schedule] { return first_backup_wait(schedule, std::chrono::system_clock::now()); };
  const auto first = co_await rt::run_blocking(std::move(measure));
  co_await rt::sleep(first ? *first : std::chrono::seconds(0));
  // The cap is 4611686018 s, about 146 years: in nanoseconds that is half the signed 64-bit range,
  // which leaves room to add it to a clock reading.
  const auto interval = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
      std::min<std::uint64_t>(schedule.interval.count(), static_cast<std::uint64_t>(INT64_MAX / 2'000'000'000))));
  for (;;) {
    co_await run_scheduled_backup(schedule, office_dir, run);
    // The sleep starts when a run ends, so starts are one interval plus the run's duration apart.
    co_await rt::sleep(interval);
  }
}

}  // namespace tavrin_host::server
