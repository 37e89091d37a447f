/*
 * The built-in allocator tunables come first and an existing value follows after a colon, so the
 * later entry wins; an unset or an empty value gives the built-in text alone.
 */
#include "util/allocator_tuning.hpp"

#include <gtest/gtest.h>

namespace tavrin_host {
namespace {

TEST(AllocatorTuning, WhatWasSetComesLastAndWins) {
  struct Case {
    std::optional<std::string> current;
    std::string expected;
  };
  const std::string ours = kAllocatorTunables;
  const Case cases[] = {
      {std::nullopt, ours},
      {"", ours},
      {"glibc.malloc.tcache_count=7", ours + ":glibc.malloc.tcache_count=7"},
  };
  for (const Case& c : cases) EXPECT_EQ(tuned_glibc_tunables(c.current), c.expected) << c.current.value_or("(unset)");
}

}  // namespace
}  // namespace tavrin_host
