#pragma once

// The two scripts the window puts into every page of the client, at document start, top frame only.
// The page's object window.__TAVRIN_SHELL__ (main world) sends each call as a CustomEvent that
// the relay (isolated world, the only one that can reach the message handler) forwards; answers
// and events come back the same way. Every detail crossing worlds is JSON text.

#include <string_view>

namespace tavrin_host::desktop {

inline constexpr const char* kBridgeWorld = "tavrin-bridge";
inline constexpr const char* kBridgeHandler = "tavrin";

extern const std::string_view kPageScript;
extern const std::string_view kRelayScript;
// Runs in the relay's world with the argument `message` (JSON text {event, payload}).
extern const std::string_view kEmitFunction;

}  // namespace tavrin_host::desktop
