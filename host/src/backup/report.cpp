/*
 * Turns a backup's report into one sentence, taking the success text only when the report is
 * complete and otherwise joining what is missing into one comma-separated list: skipped, then
 * partial, then the index.
 */
#include "backup/report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tavrin_host::backup {

std::string describe_backup(const BackupReport& report) {
  if (report.complete()) {
    return fmt::format("Backed up {} case files and the index to {}", report.exported.size(), report.target_dir);
  }
  std::vector<std::string> missing = report.skipped;
  missing.insert(missing.end(), report.partial.begin(), report.partial.end());
  if (!report.index_path || report.index_partial) missing.emplace_back("the index");
  return fmt::format("The backup in {} is incomplete. It does not hold all of: {}", report.target_dir,
                     fmt::join(missing, ", "));
}

}  // namespace tavrin_host::backup
