/*
 * Tests the table that maps key strings to item indexes, the set that stores each key string once,
 * and document maps that share key names. KeyMap takes keys as pointers, so the strings must stay
 * in place while a map uses them; KeySet is checked for that very promise. The container tests
 * repeat at sizes around each growth, where entries could be lost or doubled. The document test
 * checks the visible result, both locally and after an update is applied to a second document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "../src/key_map.hpp"
#include "../src/key_set.hpp"
#include "ycrdt/doc.hpp"

namespace {

using ycrdt::Any;
using ycrdt::Doc;
using ycrdt::DocOptions;
using ycrdt::detail::Idx;
using ycrdt::detail::KeyMap;
using ycrdt::detail::kNone;

TEST(KeyMap, FindsEveryKeyAcrossGrowthAndNeverDuplicates) {
  // Sizes around each growth of the table, and a large one.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 12u, 13u, 100u, 5000u}) {
    SCOPED_TRACE(n);
    std::deque<std::string> keys;  // stable addresses, as the document's key set has
    // One key more than is inserted, so that keys[n] is a real string the map has never seen.
    for (std::size_t i = 0; i < n + 1; ++i) keys.push_back("key " + std::to_string(i));
    KeyMap map;
    // slot adds the key on first use and returns a reference to its index, which is filled in
    // here.
    for (std::size_t i = 0; i < n; ++i) map.slot(&keys[i]) = static_cast<Idx>(i);
    ASSERT_EQ(map.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const Idx* found = map.find(&keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      ASSERT_EQ(*found, i);
      // Calling slot on a key already present must return the stored entry. The size check after
      // the loop confirms that none of these calls added one.
      ASSERT_EQ(map.slot(&keys[i]), i) << "a second slot for " << keys[i];
    }
    ASSERT_EQ(map.size(), n);
    EXPECT_EQ(map.find(&keys[n]), nullptr);
    EXPECT_EQ(map.find(nullptr), nullptr);
    // No visiting order is assumed, so visits are counted per index.
    std::vector<int> seen(n, 0);
    map.for_each([&](const std::string& key, Idx& item) {
      ASSERT_EQ(key, keys[item]);
      ++seen[item];
      // The index arrives by reference; the finds below must see this write. An entry set to kNone
      // is still found, not treated as absent.
      item = kNone;
    });
    // There are n counters, so n ones means each key was visited exactly once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(*map.find(&keys[i]), kNone);
  }
}

DocOptions client(ycrdt::ClientId id) { return DocOptions{.client_id = id, .gc = true, .guid = {}}; }

TEST(KeyMap, MapsSharingKeysKeepTheirOwnValuesInKeyOrder) {
  Doc a(client(1));
  auto root = a.get_map("objects");
  // Deliberately unsorted, so keys() cannot pass below by returning insertion order.
  const std::vector<std::string> order = {"zeta", "x", "alpha", "text", "mid", "y"};
  {
    auto txn = a.transact();
    for (int r = 0; r < 3; ++r) {
      auto record = root.set_type(txn, "rec" + std::to_string(r), ycrdt::TypeKind::Map).as_map();
      // The value encodes both record and key, so a mix-up shows: zeta is first in the order and
      // holds 0, 100 and 200 in the three records.
      for (std::size_t k = 0; k < order.size(); ++k) record.set(txn, order[k], Any{int64_t(r * 100 + k)});
    }
    // A key only the root holds is not in a record, and one only a record holds is not in the root.
    root.set(txn, "only-root", Any{"root"});
  }
  {
    // One record loses x, another gets a new value for it, and rec0 stays as it was; a change that
    // leaked between records would show in the others.
    auto txn = a.transact();
    std::get<ycrdt::SharedRef>(*root.get("rec1")).as_map().remove(txn, "x");
    std::get<ycrdt::SharedRef>(*root.get("rec2")).as_map().set(txn, "x", Any{"again"});
  }
  Doc b(client(2));
  // The second document knows only what the update carries, so the checks below cover encoding and
  // applying as well as local edits.
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  for (Doc* d : {&a, &b}) {
    auto objects = d->get_map("objects");
    EXPECT_EQ(objects.keys(), (std::vector<std::string>{"only-root", "rec0", "rec1", "rec2"}));
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      auto record = std::get<ycrdt::SharedRef>(*objects.get("rec" + std::to_string(r))).as_map();
      EXPECT_FALSE(record.get("only-root").has_value());
      const std::vector<std::string> sorted =
          r == 1 ? std::vector<std::string>{"alpha", "mid", "text", "y", "zeta"}
                 : std::vector<std::string>{"alpha", "mid", "text", "x", "y", "zeta"};
      EXPECT_EQ(record.keys(), sorted);
      EXPECT_EQ(record.size(), sorted.size());
      EXPECT_EQ(std::get<Any>(*record.get("zeta")), Any{int64_t(r * 100)});
      if (r == 2) EXPECT_EQ(std::get<Any>(*record.get("x")), Any{"again"});
    }
    EXPECT_FALSE(objects.get("zeta").has_value());
  }
}

}  // namespace

namespace {

using ycrdt::detail::KeySet;

TEST(KeySet, EachKeyOnceAtOneAddressAcrossTheScanAndTheIndex) {
  // Counts around the switch from a scan to the index and its growths.
  for (std::size_t n : {0u, 1u, 2u, 8u, 9u, 10u, 24u, 25u, 48u, 49u, 3000u}) {
    SCOPED_TRACE(n);
    KeySet set;
    // Keeps the address returned at the first insertion. Comparing these pointers after all
    // insertions shows that no growth moved a string.
    std::vector<const std::string*> first;
    for (std::size_t i = 0; i < n; ++i) {
      // Keys that share prefixes and lengths, and the empty key.
      const std::string key = i == 0 ? std::string() : "rec" + std::to_string(i);
      first.push_back(set.intern(key));
      ASSERT_EQ(*first.back(), key);
    }
    ASSERT_EQ(set.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = i == 0 ? std::string() : "rec" + std::to_string(i);
      ASSERT_EQ(set.find(key), first[i]) << key << " moved or was found elsewhere";
      ASSERT_EQ(set.intern(key), first[i]) << key << " interned twice";
    }
    EXPECT_EQ(set.size(), n);
    // This is the next key in the sequence, never interned; for n = 0 it is "rec0", since index 0
    // stands for the empty key.
    EXPECT_EQ(set.find("rec" + std::to_string(n)), nullptr);
    EXPECT_EQ(set.find("missing"), nullptr);
  }
}

}  // namespace
