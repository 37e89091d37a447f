#pragma once

// What the page in the window asks about hosts: this one's session facts (as "/api/session"
// gives them, reached over the loopback address, with the open office's directory) and the
// other hosts that announce themselves on the local network.

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "desktop/bridge.hpp"
#include "desktop/server_state.hpp"

namespace tavrin_host::desktop {

inline constexpr auto kSessionWait = std::chrono::seconds(2);

// The session with "officePath" at its end, as soon as a host runs; kNotStarted when none has
// published its state within `wait`.
boost::asio::awaitable<Answer> get_host_session(ServerState& state,
                                                std::chrono::steady_clock::duration wait = kSessionWait);

// The hosts an mDNS browse of about 3 s finds, this one's own announcement left out; an empty
// list at once without an mDNS slot. "discover task failed: {}" when the browse job fails.
boost::asio::awaitable<Answer> discover_hosts(ServerState& state);

}  // namespace tavrin_host::desktop
