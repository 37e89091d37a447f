/*
 * Runs IdxList and ClientTable side by side with standard containers and compares contents as they
 * go. The list test applies the same random edits to a std::vector, and the table test fills a
 * std::map in the same client order and then walks both together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "../src/client_table.hpp"

namespace {

using ycrdt::detail::ClientTable;
using ycrdt::detail::Idx;
using ycrdt::detail::IdxList;

std::vector<Idx> contents(const IdxList& l) { return {l.begin(), l.end()}; }

TEST(ClientTable, StructListsFollowAVectorThroughInsertsAndErasesAcrossTheirInlineSize) {
  // Random inserts, appends and erases against std::vector, from empty past the two held in place.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    IdxList list;
    std::vector<Idx> model;
    for (int op = 0; op < 40; ++op) {
      // Half of the draws append, and an erase drawn on an empty list appends too, so lists tend
      // to grow while still shrinking back at times.
      const auto pick = rng() % 4;
      if (pick == 0 && !model.empty()) {
        const std::size_t from = rng() % model.size();
        // The count is cut to what is left: with 5 elements and from = 4, a draw of 3 becomes 1.
        const std::size_t count = std::min<std::size_t>(1 + rng() % 3, model.size() - from);
        list.erase(list.begin() + from, list.begin() + from + count);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                    model.begin() + static_cast<std::ptrdiff_t>(from + count));
      } else if (pick == 1) {
        // The extra one lets the insert position be the end.
        const std::size_t at = rng() % (model.size() + 1);
        const Idx v = static_cast<Idx>(rng());
        list.insert(list.begin() + at, v);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), v);
      } else {
        const Idx v = static_cast<Idx>(rng());
        list.push_back(v);
        model.push_back(v);
      }
      ASSERT_EQ(contents(list), model) << "after op " << op;
      ASSERT_EQ(list.empty(), model.empty());
      if (!model.empty()) ASSERT_EQ(list.back(), model.back());
    }
    // Released by hand before the list leaves scope, and it must read as empty afterwards.
    list.release();
    EXPECT_TRUE(list.empty());
  }
}

TEST(ClientTable, ClientsStaySortedAndKeepTheirStructsAsMoreArrive) {
  // Client orders that insert at the front, the back and between, and one client alone.
  const std::vector<std::vector<uint64_t>> orders = {
      {42},
      {1, 2, 3, 4, 5},
      {5, 4, 3, 2, 1},
      {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9},
      {(uint64_t{1} << 53) - 1, 0, 1ull << 40, 7, 1ull << 20, 12, 99, 1000, 3, 2},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.size());
    ClientTable table;
    std::map<uint64_t, std::vector<Idx>> model;
    // Numbers run on across clients, so a struct filed under the wrong client cannot match by
    // chance.
    Idx next = 0;
    for (uint64_t client : order) {
      // Each client's structs grow past the inline size while others are added around it.
      for (int k = 0; k < 3; ++k) {
        // The entry is looked up afresh for each append, and a client that comes again extends its
        // list: client 5 comes three times in the fourth order and ends with nine structs.
        table[client].push_back(next);
        model[client].push_back(next);
        ++next;
      }
    }
    ASSERT_EQ(table.size(), model.size());
    // std::map iterates by ascending key, so walking both in step also proves that the table is
    // sorted.
    auto it = table.begin();
    for (const auto& [client, structs] : model) {
      ASSERT_NE(it, table.end());
      EXPECT_EQ(it->client, client);
      EXPECT_EQ(contents(it->structs), structs) << client;
      EXPECT_EQ(table.find(client), it);
      ++it;
    }
    EXPECT_EQ(it, table.end());
    EXPECT_EQ(table.find(123456789), table.end());
    // Selects the const form of find, which must miss in the same way.
    const ClientTable& read = table;
    EXPECT_EQ(read.find(123456789), read.end());
  }
}

}  // namespace
