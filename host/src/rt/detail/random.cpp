/*
 * Draws uniform choices from a per-thread generator, so callers need no lock.
 */
#include "rt/detail/random.hpp"

#include <random>

namespace tavrin_host::rt::detail {
namespace {

std::minstd_rand& generator() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen;
}

}  // namespace

bool coin_flip() { return pick(2) == 0; }

// `n` must be nonzero: `n - 1` would wrap.
std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator()); }

}  // namespace tavrin_host::rt::detail
