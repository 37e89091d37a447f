#pragma once

#include <cstddef>

namespace tavrin_host::rt::detail {

// Fair choices for selects; a generator per thread, seeded from the system.
bool coin_flip();
std::size_t pick(std::size_t n);  // uniform in [0, n)

}  // namespace tavrin_host::rt::detail
