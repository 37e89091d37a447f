#pragma once

#include <cstdint>

namespace tavrin_host::rt {

// What a receive gives besides a message (channel.hpp, broadcast.hpp).
struct Closed {
  bool operator==(const Closed&) const = default;
};
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
// A broadcast receiver fell behind and lost `missed` messages.
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};

}  // namespace tavrin_host::rt
