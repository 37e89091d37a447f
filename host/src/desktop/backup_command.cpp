/*
 * Runs a backup for the page and turns its outcome into an answer. The host must be serving, the
 * format known and the target free of NULs before the run gets the registry and the running
 * office's handles. A run that fails comes back as a sentence; one that ends comes back as JSON
 * even when case files were skipped or partial, so the page has to look at those lists.
 */
#include "desktop/backup_command.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "backup/backup.hpp"
#include "export/format.hpp"
#include "host/host.hpp"
#include "office/error.hpp"

namespace tavrin_host::desktop {

Json backup_report_json(const backup::BackupReport& report) {
  Json exported = Json::array();
  for (const auto& e : report.exported) {
    exported.push_back(Json{{"primaryPath", e.primary_path}, {"folderId", e.folder_id}, {"folderName", e.folder_name}});
  }
  return Json{{"targetDir", report.target_dir},
              {"exported", std::move(exported)},
              {"skipped", report.skipped},
              {"partial", report.partial},
              {"indexPath", report.index_path ? Json(*report.index_path) : Json()},
              {"indexPartial", report.index_partial}};
}

boost::asio::awaitable<Answer> backup_all_folders(ServerState& state, std::string format, std::string target_dir) {
  const auto running = host::running_http_state(*state.services);
  if (!running) co_return std::unexpected(std::string(kNotStarted));
  const auto parsed = parse_export_format(format);
  if (!parsed) co_return std::unexpected(parsed.error());
  // A NUL would cut the path short at the system and name another directory.
  if (target_dir.find('\0') != std::string::npos) {
    // No system call is made here; the EINVAL text gives the refusal the same form as a directory
    // that could not be created.
    co_return std::unexpected(fmt::format("Cannot create {}: {}", office::display_path(target_dir),
                                          IoError::from_errno(EINVAL).text()));
  }
  // The run holds only this copy's handles while the host goes on serving.
  backup::BackupOffice office{running->office_dir, running->office_id, running->manifest};
  std::filesystem::path target(target_dir);
  auto report = co_await backup::run_backup(std::move(target), state.services->registry, std::move(office), *parsed);
  if (!report) co_return std::unexpected(std::move(report.error()));
  co_return backup_report_json(*report);
}

}  // namespace tavrin_host::desktop
