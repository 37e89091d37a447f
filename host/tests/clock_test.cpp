/*
 * Whole seconds times 1000 plus the nanoseconds cut down to milliseconds: 1 s and 999,999,999 ns
 * give 1999, while a time before the epoch gives 0.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace tavrin_host {
namespace {

TEST(Clock, MillisOfAReading) {
  EXPECT_EQ(millis_of(timespec{0, 0}), 0u);
  EXPECT_EQ(millis_of(timespec{1, 999'999'999}), 1999u);
  EXPECT_EQ(millis_of(timespec{1'700'000'000, 123'456'789}), 1'700'000'000'123u);
  EXPECT_EQ(millis_of(timespec{-5, 0}), 0u) << "before the epoch";
}

TEST(Clock, NowIsAfterTheYear2020) { EXPECT_GT(now_millis(), 1'577'836'800'000u); }

}  // namespace
}  // namespace tavrin_host
