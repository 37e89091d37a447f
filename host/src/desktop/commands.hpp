#pragma once

// The desktop commands the page calls through the bridge.

#include "desktop/bridge.hpp"
#include "desktop/server_state.hpp"
#include "desktop/shell.hpp"

namespace tavrin_host::desktop {

// Adds every command to the table; `state` and `shell` outlive it.
void add_desktop_commands(CommandTable& table, ServerState& state, Shell& shell);

}  // namespace tavrin_host::desktop
