#pragma once

#include <cstdint>
#include <optional>

namespace tavrin_host {

// The process's limit on open files (sockets, store files) after raising it.
struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;  // UINT64_MAX: unlimited
};

// Below this the host can run out of descriptors with a few hundred boards and devices: every
// connection is one, every open room database several.
inline constexpr std::uint64_t kLowOpenFileLimit = 8192;

// Raises the soft limit to the hard one (many systems start a program with 1,024 however high the
// hard limit is). Gives the limit that holds afterwards; none when the system does not say.
std::optional<OpenFileLimit> raise_open_file_limit();

}  // namespace tavrin_host
