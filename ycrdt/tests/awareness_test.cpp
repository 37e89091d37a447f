/*
 * Checks Awareness and its wire format without any other peer. Most tests build updates from
 * literal entries, apply them and compare three views of the result: the returned change, the
 * events a Recorder collects and the stored clocks and states. The recorder is attached after the
 * starting entries are applied, so it sees only the step under test. The encoding and decoding
 * tests compare exact bytes and error codes, including the limits of the 32-bit clock and the
 * 64-bit client id.
 */
#include "ycrdt/awareness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ycrdt {
namespace {

using Bytes = std::vector<uint8_t>;

AwarenessUpdate update_of(std::vector<AwarenessEntry> entries) { return AwarenessUpdate{std::move(entries)}; }

// The observer captures this, so a Recorder must stay in place and outlive each later change to
// the Awareness it is attached to.
struct Recorder {
  std::vector<AwarenessChange> events;
  void attach(Awareness& a) {
    a.observe([this](const Awareness&, const AwarenessChange& c) { events.push_back(c); });
  }
};

using Ids = std::vector<uint64_t>;

// One starting state, one entry applied to it and the expected outcome. Each case uses client 7,
// the id the checks below look up.
struct ApplyCase {
  const char* name;
  std::vector<AwarenessEntry> before;  // applied first, events not recorded
  AwarenessEntry entry;
  std::optional<uint32_t> clock;  // stored clock after
  const char* state;              // stored state after, nullptr for none
  Ids added, updated, removed;
};

// An entry counts if its clock is newer, or if the clock is equal, the text is exactly null and a
// state is still stored. At clock 3, a second state is ignored but null removes the client.
TEST(Awareness, ApplyRuleTakesNewerClocksAndNullAtEqualClock) {
  const std::vector<ApplyCase> cases = {
      {"unknown client at clock 0 is stored", {}, {7, 0, R"({"a":1})"}, 0, R"({"a":1})", {7}, {}, {}},
      {"unknown client with null keeps only the clock", {}, {7, 5, "null"}, 5, nullptr, {}, {}, {}},
      {"older clock is ignored", {{7, 3, "A"}}, {7, 2, "B"}, 3, "A", {}, {}, {}},
      {"equal clock with a state is ignored", {{7, 3, "A"}}, {7, 3, "B"}, 3, "A", {}, {}, {}},
      {"equal clock with null removes", {{7, 3, "A"}}, {7, 3, "null"}, 3, nullptr, {}, {}, {7}},
      {"newer clock with null removes", {{7, 3, "A"}}, {7, 9, "null"}, 9, nullptr, {}, {}, {7}},
      {"renewal with the same state is an update", {{7, 3, "A"}}, {7, 4, "A"}, 4, "A", {}, {7}, {}},
      {"newer state is an update", {{7, 3, "A"}}, {7, 4, "B"}, 4, "B", {}, {7}, {}},
      {"equal clock null on a removed client is ignored", {{7, 3, "A"}, {7, 3, "null"}}, {7, 3, "null"}, 3,
       nullptr, {}, {}, {}},
      {"newer null on a removed client is taken", {{7, 3, "null"}}, {7, 4, "null"}, 4, nullptr, {}, {}, {7}},
      {"a removed client coming back is an update", {{7, 3, "null"}}, {7, 4, "B"}, 4, "B", {}, {7}, {}},
      {"text is kept byte for byte, unparsed", {}, {7, 1, " { \"a\" :1 "}, 1, " { \"a\" :1 ", {7}, {}, {}},
      {"only the exact text null removes", {{7, 3, "A"}}, {7, 4, " null"}, 4, " null", {}, {7}, {}},
      {"an empty text is a state", {}, {7, 1, ""}, 1, "", {7}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Awareness a;
    // Each starting entry is its own update, so a state followed by null at the same clock takes
    // effect in that order.
    for (const auto& e : c.before) a.apply(update_of({e}));
    Recorder rec;
    rec.attach(a);
    const AwarenessChange change = a.apply(update_of({c.entry}));
    EXPECT_EQ(a.clock(7), c.clock);
    if (c.state == nullptr) {
      EXPECT_EQ(a.state(7), nullptr);
    } else {
      ASSERT_NE(a.state(7), nullptr);
      EXPECT_EQ(*a.state(7), c.state);
    }
    EXPECT_EQ(change.added, c.added);
    EXPECT_EQ(change.updated, c.updated);
    EXPECT_EQ(change.removed, c.removed);
    EXPECT_EQ(rec.events.size(), change.empty() ? 0u : 1u);
  }
}

TEST(Awareness, OneUpdateFiresObserversOnceWithEveryList) {
  Awareness a;
  a.apply(update_of({{1, 1, "one"}, {2, 1, "two"}}));
  Recorder r1, r2;
  r1.attach(a);
  r2.attach(a);
  // Client 3 is new, 1 goes from clock 1 to 2 and counts as updated though its text is the same,
  // and 2 is removed. Client 4 stores only a clock and appears in no list, and the last entry for
  // 1 is stale.
  a.apply(update_of({{3, 0, "three"}, {1, 2, "one"}, {2, 5, "null"}, {4, 1, "null"}, {1, 0, "stale"}}));
  ASSERT_EQ(r1.events.size(), 1u);
  EXPECT_EQ(r1.events[0].added, Ids({3}));
  EXPECT_EQ(r1.events[0].updated, Ids({1}));
  EXPECT_EQ(r1.events[0].removed, Ids({2}));
  EXPECT_EQ(r2.events.size(), 1u);
  EXPECT_EQ(a.clients(), Ids({1, 3}));
  EXPECT_EQ(a.state_count(), 2u);
  EXPECT_EQ(a.clock(4), 1u);  // stored although it carried no state
}

TEST(Awareness, ClientNamedTwiceInOneUpdateIsReportedOnceByItsOutcome) {
  Awareness a;
  // Both entries are applied in turn, but the report compares before and after: the client didn't
  // exist and now holds y, so it is added and not also updated.
  auto c = a.apply(update_of({{5, 1, "x"}, {5, 2, "y"}}));
  EXPECT_EQ(c.added, Ids({5}));
  EXPECT_TRUE(c.updated.empty());
  EXPECT_EQ(*a.state(5), "y");

  c = a.apply(update_of({{5, 3, "z"}, {5, 4, "null"}}));
  EXPECT_TRUE(c.updated.empty());
  EXPECT_EQ(c.removed, Ids({5}));

  // The null entry stores only a clock, so the state that follows in the same update still counts
  // as an addition.
  c = a.apply(update_of({{6, 1, "null"}, {6, 2, "s"}}));
  EXPECT_EQ(c.added, Ids({6}));
}

TEST(Awareness, IgnoredUpdateFiresNothing) {
  Awareness a;
  a.apply(update_of({{1, 4, "s"}}));
  Recorder rec;
  rec.attach(a);
  // Neither a lower clock nor an equal clock with a state changes anything, so the observer must
  // stay silent.
  EXPECT_TRUE(a.apply(update_of({{1, 3, "old"}, {1, 4, "same clock"}})).empty());
  EXPECT_TRUE(a.apply(update_of({})).empty());
  EXPECT_TRUE(rec.events.empty());
}

TEST(Awareness, RemoveStatesRaisesClocksAndFiresOnce) {
  Awareness a;
  a.apply(update_of({{1, 4, "a"}, {2, 0, "b"}, {3, 9, "null"}}));
  Recorder rec;
  rec.attach(a);
  // Mixes clients with a state, one already removed (3), one never seen (99) and a repeat of 1.
  // The repeat must not raise the clock of 1 twice, which is why 5 and not 6 is expected.
  const Ids ids = {1, 2, 3, 99, 1};
  a.remove_states(ids);
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].removed, Ids({1, 2}));
  EXPECT_TRUE(rec.events[0].added.empty());
  EXPECT_TRUE(rec.events[0].updated.empty());
  EXPECT_EQ(a.clock(1), 5u);
  EXPECT_EQ(a.clock(2), 1u);
  EXPECT_EQ(a.clock(3), 9u);  // had no state: untouched
  EXPECT_FALSE(a.clock(99).has_value());
  EXPECT_EQ(a.state_count(), 0u);
  EXPECT_EQ(a.entry(1), (AwarenessEntry{1, 5, "null"}));
  // Nothing left to remove: no event.
  a.remove_states(ids);
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(a.clock(1), 5u);
}

TEST(Awareness, RemovalAtTheLargestClockStaysThere) {
  Awareness a;
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  a.apply(update_of({{1, max, "a"}}));
  // Raising the largest clock would wrap to 0, and peers would ignore the removal as old. The
  // clock stays, and the equal-clock null rule lets the removal through.
  EXPECT_TRUE(a.remove_state(1));
  EXPECT_EQ(a.clock(1), max);
  // A peer that still holds the state takes the removal at the equal clock.
  Awareness peer;
  peer.apply(update_of({{1, max, "a"}}));
  peer.apply(*decode_awareness_update(*a.encode(Ids{1})));
  EXPECT_EQ(peer.state(1), nullptr);
}

TEST(Awareness, ObserverCanBeRemoved) {
  Awareness a;
  int calls = 0;
  auto id = a.observe([&](const Awareness&, const AwarenessChange&) { ++calls; });
  // The first update reaches the observer; the second, after unobserve, must not.
  a.apply(update_of({{1, 1, "a"}}));
  a.unobserve(id);
  a.apply(update_of({{1, 2, "b"}}));
  EXPECT_EQ(calls, 1);
}

TEST(Awareness, ObserverReadsTheChangedAwareness) {
  Awareness a;
  std::vector<std::optional<AwarenessEntry>> seen;
  // Reads entries from inside the callback, which shows that the change is already stored when
  // observers run. The removal is seen with its raised clock, 2, and the text null.
  a.observe([&](const Awareness& aw, const AwarenessChange& c) {
    for (auto id : c.added) seen.push_back(aw.entry(id));
    for (auto id : c.removed) seen.push_back(aw.entry(id));
  });
  a.apply(update_of({{1, 1, "a"}}));
  a.remove_state(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (AwarenessEntry{1, 1, "a"}));
  EXPECT_EQ(seen[1], (AwarenessEntry{1, 2, "null"}));
}

TEST(AwarenessEncoding, EncodeAllLeavesRemovedClientsOut) {
  Awareness a;
  a.apply(update_of({{2, 3, R"({"x":1})"}, {1, 1, "null"}, {300, 0, ""}}));
  // The count is followed by client, clock, text length and text for each entry, in ascending
  // client order. Client 300 takes two bytes: 0xAC gives 44 and 0x02 gives 2 * 128. It is written
  // although its text is empty; client 1, which has no state, is not.
  const Bytes expected = {2, 2, 3, 7, '{', '"', 'x', '"', ':', '1', '}', 0xAC, 0x02, 0, 0};
  EXPECT_EQ(a.encode_all(), expected);
  EXPECT_EQ(Awareness().encode_all(), Bytes({0}));
}

TEST(AwarenessEncoding, EncodeChosenClientsWritesNullForRemovedOnesAndRefusesUnknown) {
  Awareness a;
  a.apply(update_of({{1, 1, "a"}, {2, 6, "b"}}));
  a.remove_state(2);
  // Entries follow the requested order and the repeated 2 is written once. Its clock is 7 because
  // the removal raised 6 by one.
  const Ids ids = {2, 1, 2};
  EXPECT_EQ(*a.encode(ids), Bytes({2, 2, 7, 4, 'n', 'u', 'l', 'l', 1, 1, 1, 'a'}));
  const Ids unknown = {1, 42};
  auto r = a.encode(unknown);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, AwarenessErrc::unknown_client);
  EXPECT_EQ(r.error().text(), "client 42 has no awareness entry");
}

TEST(AwarenessEncoding, ClientIdsAreWrittenWithTheirLow53Bits) {
  // Bit 60 lies above the low 53 bits, so only the 5 is left after encoding. The second check does
  // the same with bit 53 and 9, through the free encoding function.
  const uint64_t big = (uint64_t{1} << 60) | 5;
  Awareness a;
  a.apply(update_of({{big, 1, "s"}}));
  auto decoded = decode_awareness_update(a.encode_all());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->entries.size(), 1u);
  EXPECT_EQ(decoded->entries[0].client, 5u);
  const std::vector<AwarenessEntry> entries = {{(uint64_t{1} << 53) + 9, 2, "t"}};
  EXPECT_EQ(decode_awareness_update(encode_awareness_update(entries))->entries[0].client, 9u);
}

TEST(AwarenessDecoding, Cases) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<AwarenessErrc> error;
    std::vector<AwarenessEntry> entries;
  };
  // Nine bytes of 0xFF supply 63 bits and the final 0x01 supplies the last, so this is the largest
  // 64-bit id. The failing case below ends in 0x02 instead, which would need a 65th bit.
  Bytes full64 = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 1, 'x'};
  // For the clock, 0x10 in the fifth byte is shifted by 28 and gives 2^32, the first value that
  // doesn't fit 32 bits.
  const std::vector<Case> cases = {
      {"empty update", {0}, std::nullopt, {}},
      {"one entry", {1, 5, 2, 4, 'n', 'u', 'l', 'l'}, std::nullopt, {{5, 2, "null"}}},
      {"bytes after the entries are ignored", {1, 5, 2, 1, 'x', 9, 9}, std::nullopt, {{5, 2, "x"}}},
      {"invalid UTF-8 is kept", {1, 5, 2, 2, 0xC3, 0x28}, std::nullopt, {{5, 2, "\xC3\x28"}}},
      {"client ids take 64 bits", full64, std::nullopt, {{~uint64_t{0}, 0, "x"}}},
      {"no count", {}, AwarenessErrc::unexpected_end, {}},
      {"count larger than the entries", {2, 5, 2, 1, 'x'}, AwarenessErrc::unexpected_end, {}},
      {"huge count with no bytes behind it", {0xFF, 0xFF, 0xFF, 0x7A}, AwarenessErrc::unexpected_end, {}},
      {"state cut short", {1, 5, 2, 3, 'x'}, AwarenessErrc::unexpected_end, {}},
      {"clock wider than 32 bits", {1, 5, 0x80, 0x80, 0x80, 0x80, 0x10, 0}, AwarenessErrc::overflow, {}},
      {"client wider than 64 bits", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0},
       AwarenessErrc::overflow, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_awareness_update(c.input);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->entries, c.entries);
    }
  }
}

TEST(AwarenessDecoding, LargestClockRoundTrips) {
  // Complements the overflow case: the largest 32-bit clock must still be accepted.
  const std::vector<AwarenessEntry> entries = {{1, std::numeric_limits<uint32_t>::max(), "s"}};
  auto r = decode_awareness_update(encode_awareness_update(entries));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entries, entries);
}

}  // namespace
}  // namespace ycrdt
