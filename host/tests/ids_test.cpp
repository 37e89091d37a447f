/*
 * Exercises id generation and id parsing: generated ids must be ten characters from 0-9 and a-z
 * and must not repeat across threads, while the parser takes one to 64 such characters and hands
 * accepted text back unchanged.
 */
#include "util/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_host {
namespace {

bool in_alphabet(const std::string& id) {
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

TEST(NewId, TenCharactersOfTheAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 10u);
    ASSERT_TRUE(in_alphabet(id)) << id;
    seen.insert(id.begin(), id.end());
  }
  // The 20000 ids give 200000 characters, about 5500 per symbol if drawn evenly, so a symbol that
  // never appears points to a generator that cannot produce it.
  EXPECT_EQ(seen.size(), 36u) << "every character of the alphabet is drawn";
}

TEST(NewId, ThreadsDrawDifferentIds) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends to its own inner vector and the outer one is sized beforehand, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(new_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(ParseId, AcceptsOnlyOneToSixtyFourLowerAlphanumerics) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"Abc", false},
      {"ab-c", false},
      {"ab_c", false},
      {"\xc3\xa9", false},
      {"0", true},
      {"default", true},
      {"abc ", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_id(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << '"' << c.text << '"';
    if (parsed) {
      EXPECT_EQ(*parsed, c.text);
    }
  }
}

}  // namespace
}  // namespace tavrin_host
