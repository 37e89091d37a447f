#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

#include "util/fifo.hpp"

namespace tavrin_host {
namespace {

// Against std::deque over a long random run of pushes and pops, with the queue draining now and
// then and growing long at other times.
TEST(Fifo, KeepsOrderLikeADeque) {
  Fifo<std::unique_ptr<int>> fifo;
  std::deque<int> model;
  std::mt19937 rng(7);
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    const bool grow_phase = (step / 1000) % 2 == 0;
    const bool push = model.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < (grow_phase ? 6 : 3);
    if (push) {
      fifo.push_back(std::make_unique<int>(next));
      model.push_back(next++);
    } else {
      ASSERT_EQ(*fifo.front(), model.front()) << "step " << step;
      fifo.pop_front();
      model.pop_front();
    }
    ASSERT_EQ(fifo.size(), model.size());
    ASSERT_EQ(fifo.empty(), model.empty());
  }
  int expected = model.empty() ? 0 : model.front();
  for (auto& item : fifo) EXPECT_EQ(*item, expected++);
}

TEST(Fifo, ReleasesTakenPlaces) {
  Fifo<std::shared_ptr<int>> fifo;
  auto watched = std::make_shared<int>(1);
  fifo.push_back(watched);
  fifo.push_back(std::make_shared<int>(2));
  fifo.pop_front();
  EXPECT_EQ(watched.use_count(), 1) << "a popped item is destroyed at once";
  fifo.push_back(watched);
  fifo.clear();
  EXPECT_TRUE(fifo.empty());
  EXPECT_EQ(watched.use_count(), 1);
}

}  // namespace
}  // namespace tavrin_host
