/*
 * Fills ChunkedVector with elements and checks that growth never moves one, that indexing finds
 * the right one, and that destruction matches construction. One test records addresses while
 * appending and compares them afterwards, and the other counts live objects through a shared
 * counter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/chunked_vector.hpp"

namespace {

using ycrdt::detail::ChunkedVector;

// With copying deleted, and so no implicit move either, the vector can only build elements in
// place.
struct Counted {
  explicit Counted(int* live, int v) : live(live), value(v) { ++*live; }
  Counted(const Counted&) = delete;
  ~Counted() { --*live; }
  int* live;
  int value;
};

template <unsigned Bits>
void fill_and_check(std::size_t n) {
  ChunkedVector<std::string, Bits> v;
  std::vector<const std::string*> addresses;
  for (std::size_t i = 0; i < n; ++i) {
    addresses.push_back(&v.emplace_back("element " + std::to_string(i) + std::string(24, 'x')));
    ASSERT_EQ(v.size(), i + 1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(&v[i], addresses[i]) << "element " << i << " moved";
    ASSERT_EQ(v[i].substr(0, v[i].size() - 24), "element " + std::to_string(i));
  }
}

TEST(ChunkedVector, ElementsKeepTheirPlaceAndIndexAcrossChunks) {
  // Sizes around chunk boundaries for each first chunk size, and a large one.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 12u, 13u, 28u, 29u, 1000u, 70000u}) {
    SCOPED_TRACE(n);
    fill_and_check<0>(n);
    fill_and_check<2>(n);
  }
}

TEST(ChunkedVector, DestroysExactlyWhatWasBuilt) {
  for (std::size_t n : {0u, 1u, 4u, 5u, 100u}) {
    int live = 0;
    {
      ChunkedVector<Counted, 2> v;
      // The write goes through the returned reference, so for n = 5 the last element is built with
      // 4 and must read 5.
      for (std::size_t i = 0; i < n; ++i) v.emplace_back(&live, static_cast<int>(i)).value += 1;
      EXPECT_EQ(live, static_cast<int>(n));
      if (n != 0) {
        EXPECT_EQ(v[n - 1].value, static_cast<int>(n));
      }
    }
    EXPECT_EQ(live, 0) << n;
  }
}

}  // namespace
