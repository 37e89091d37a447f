#pragma once

// The commands over the host's own services: the backup, the media import and copy, the session
// and discovery of hosts, and the update check.

#include "desktop/bridge.hpp"
#include "desktop/server_state.hpp"
#include "desktop/update_check.hpp"

namespace tavrin_host::desktop {

// Adds backup_all_folders, import_media, import_index_media, save_media_copy, get_host_session,
// discover_hosts and check_for_update; `state` outlives the table.
void add_host_commands(CommandTable& table, ServerState& state, UpdateSite update_site = {});

}  // namespace tavrin_host::desktop
