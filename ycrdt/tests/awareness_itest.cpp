// Awareness against y-protocols under Node (tools/yjs/awareness.mjs): presence updates made by
// y-protocols clients, delivered shuffled and duplicated, change a ycrdt Awareness exactly as they
// change a y-protocols one: the same event per update, the same states and clocks at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "node_peer.hpp"
#include "ycrdt/awareness.hpp"

namespace ycrdt {
namespace {

using json = nlohmann::json;

// Change lists are compared as sets of ids, since the two implementations may report them in
// different orders.
std::vector<uint64_t> sorted(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<uint64_t> ids_of(const json& j) {
  std::vector<uint64_t> v;
  for (const auto& x : j) v.push_back(x.get<uint64_t>());
  return sorted(std::move(v));
}

// Node generates one session per seed, each printed as a line of JSON with its updates, the
// expected event for each update and the final states and clocks.
TEST(AwarenessDiff, YProtocolsUpdatesChangeYcrdtAwarenessTheSameWay) {
  constexpr int kSeeds = 60;
  std::string seeds;
  for (int s = 1; s <= kSeeds; ++s) seeds += " " + std::to_string(s);
  const auto lines = ycrdt_test::run_node("awareness.mjs", "gen" + seeds, "");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kSeeds));
  for (const auto& line : lines) {
    const json session = json::parse(line);
    SCOPED_TRACE("seed " + std::to_string(session["seed"].get<int>()));
    Awareness awareness;
    std::vector<AwarenessChange> events;
    // Events are also collected through an observer, to check that it fires once for a change and
    // not at all for an ignored update.
    awareness.observe([&](const Awareness&, const AwarenessChange& c) { events.push_back(c); });
    const auto& updates = session["updates"];
    const auto& want_events = session["events"];
    ASSERT_EQ(updates.size(), want_events.size());
    for (size_t i = 0; i < updates.size(); ++i) {
      // Updates travel as base64 because JSON can't hold raw bytes.
      auto update = decode_awareness_update(ycrdt_test::unb64(updates[i].get<std::string>()));
      ASSERT_TRUE(update.has_value()) << update.error().text();
      const size_t before = events.size();
      const AwarenessChange change = awareness.apply(*update);
      EXPECT_EQ(events.size(), before + (change.empty() ? 0 : 1));
      EXPECT_EQ(sorted(change.added), ids_of(want_events[i]["added"])) << "update " << i;
      EXPECT_EQ(sorted(change.updated), ids_of(want_events[i]["updated"])) << "update " << i;
      EXPECT_EQ(sorted(change.removed), ids_of(want_events[i]["removed"])) << "update " << i;
    }
    json states = json::object();
    // States are parsed before comparing, so spacing and key order in the stored text don't
    // matter.
    for (auto id : awareness.clients()) states[std::to_string(id)] = json::parse(*awareness.state(id));
    EXPECT_EQ(states, session["states"]);
    // Clocks are checked separately from states because a removed client keeps its clock but has
    // no state to compare. JSON object keys are strings, hence the conversion.
    for (const auto& [id, clock] : session["clocks"].items())
      EXPECT_EQ(awareness.clock(std::stoull(id)), clock.get<uint32_t>()) << "client " << id;
  }
}

}  // namespace
}  // namespace ycrdt
