#pragma once

#include <optional>
#include <string>

namespace tavrin_host {

// Room databases open and close all day on the blocking pool while the rooms' own small objects
// stay. With glibc's per-thread caches and fast bins, a block freed on one thread goes to that
// thread's next allocation, so short-lived database blocks and long-lived room objects end up
// side by side and the pages of closed databases stay resident. Without them a freed block goes
// back to its own arena and coalesces. glibc reads these settings only when a program starts.
inline constexpr const char* kAllocatorTunables = "glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0";

// The GLIBC_TUNABLES value with ours in front of what was set (`current`, if any).
std::string tuned_glibc_tunables(const std::optional<std::string>& current);

// Call first in main: starts the program once more with the allocator settings, then, in the
// restarted program, puts GLIBC_TUNABLES back as it was, so that the programs it starts in turn
// run with their own defaults. Returns (and runs untuned) when the restart is not possible.
void restart_with_allocator_tuning(char** argv);

}  // namespace tavrin_host
