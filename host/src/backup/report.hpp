#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin_host::backup {

// A case file whose board file and media a backup wrote.
struct ExportedCaseFile {
  std::string primary_path;  // the board file
  std::string folder_id;
  std::string folder_name;

  bool operator==(const ExportedCaseFile&) const = default;
};

// What one backup run wrote. Paths are display texts (invalid UTF-8 as U+FFFD); labels read
// "{name} ({id})".
struct BackupReport {
  std::string target_dir;  // the office folder the run wrote
  std::vector<ExportedCaseFile> exported;
  std::vector<std::string> skipped;  // not written
  std::vector<std::string> partial;  // written without every stored change
  std::optional<std::string> index_path;
  bool index_partial = false;

  // Nothing skipped or partial, and the whole index written.
  bool complete() const { return skipped.empty() && partial.empty() && index_path && !index_partial; }

  bool operator==(const BackupReport&) const = default;
};

// "Backed up {} case files and the index to {}", or "The backup in {} is incomplete. It does not
// hold all of: {}" listing the skipped labels, the partial ones and "the index" when it is
// missing or partial.
std::string describe_backup(const BackupReport& report);

}  // namespace tavrin_host::backup
