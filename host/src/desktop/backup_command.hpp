#pragma once

// The desktop's backup: every case file and the index of the served office, in Markdown or JSON,
// into a folder named after the office inside the directory the user chose.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "backup/report.hpp"
#include "desktop/bridge.hpp"
#include "desktop/server_state.hpp"

namespace tavrin_host::desktop {

// The report {"targetDir","exported","skipped","partial","indexPath","indexPartial"}, or
// kNotStarted (checked before the format), "unknown export format: {}", or the run's failure.
boost::asio::awaitable<Answer> backup_all_folders(ServerState& state, std::string format, std::string target_dir);

// The report for the page; every key written, the index path null when it was not written.
Json backup_report_json(const backup::BackupReport& report);

}  // namespace tavrin_host::desktop
