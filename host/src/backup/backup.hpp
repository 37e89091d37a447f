#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/report.hpp"
#include "export/format.hpp"
#include "office/folder.hpp"
#include "office/open.hpp"
#include "sync/websocket.hpp"

namespace tavrin_host::backup {

// The served office a backup reads: its directory, its id and its shared manifest (for the name).
struct BackupOffice {
  std::filesystem::path dir;
  std::string id;
  std::shared_ptr<const office::SharedManifest> manifest;

  static BackupOffice of(const office::OfficeHandle& handle) {
    return {handle.root(), handle.id(), handle.shared_manifest()};
  }
};

// Writes every case file's board and the index, with their media, into a folder named after the
// office inside `target_dir`, reading the boards through the host's live rooms. A case file or
// index that fails is logged and reported, never fatal; the run fails only with "Cannot read the
// list of case files: {}" or "Cannot create {}: {}". Pass named values: GCC 12 destroys a temporary
// argument of a coroutine inside co_await twice.
boost::asio::awaitable<std::expected<BackupReport, std::string>> run_backup(std::filesystem::path target_dir,
                                                                            RoomServices& host, BackupOffice office,
                                                                            ExportFormat format);

// One folder name per case file, in list order (oldest first): safe_file_name of the name, or
// with " ({id})" after it when another case file or the index already took it (letter case ignored).
std::vector<std::string> backup_folder_names(const folder::FolderList& folders);

}  // namespace tavrin_host::backup
