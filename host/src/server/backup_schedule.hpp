#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "backup/backup.hpp"
#include "export/format.hpp"
#include "server/cli.hpp"
#include "server/cli_error.hpp"

namespace tavrin_host::server {

// The serve run's backups: where, how often, how many complete ones to keep, in which format.
struct BackupSchedule {
  std::filesystem::path dir;  // as written on the command line
  Seconds interval{86400};
  std::uint32_t keep = 7;  // 0 acts as 1
  ExportFormat format = ExportFormat::Markdown;
};

// None without --backup-dir; refuses a directory inside the office and creates it otherwise.
std::expected<std::optional<BackupSchedule>, CliError> prepare_backup_dir(const ServeArgs& args,
                                                                          const std::filesystem::path& office_dir);

// How long to wait before the first backup: what is left of the interval since the newest
// finished backup, 0 when there is none or it cannot be told. Blocking.
std::chrono::seconds first_backup_wait(const BackupSchedule& schedule, std::chrono::system_clock::time_point now);

// Writes one backup into `dir` and reports it; the backup arm calls it for every run.
using RunBackup = std::function<boost::asio::awaitable<std::expected<backup::BackupReport, std::string>>(
    std::filesystem::path dir, ExportFormat format)>;

// One scheduled run: clears ".partial" leftovers, checks the space, writes, names, prunes and
// logs. Never fails: a failed run is logged and keeps the older backups.
boost::asio::awaitable<void> run_scheduled_backup(const BackupSchedule& schedule, const std::filesystem::path& office_dir,
                                                  const RunBackup& run);

// The serving wait's backup arm: never finishes.
boost::asio::awaitable<void> backup_arm(BackupSchedule schedule, std::filesystem::path office_dir, RunBackup run);

}  // namespace tavrin_host::server
