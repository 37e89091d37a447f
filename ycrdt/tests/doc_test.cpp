// Documents: observers, pending structs and deletes, diffs, GC, concurrency and hostile updates.
#include "ycrdt/doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace {

using ycrdt::Any;
using ycrdt::Doc;
using ycrdt::DocOptions;
using Bytes = std::vector<uint8_t>;

// Fixed ids make the clocks, the encoded bytes and the winners of conflicts repeatable.
DocOptions client(ycrdt::ClientId id, bool gc = true) { return DocOptions{.client_id = id, .gc = gc, .guid = {}}; }

// Records every update a document emits.
struct Recorder {
  // The lambda holds this, so a Recorder must not be copied or moved, and must live as long as the
  // document still commits.
  explicit Recorder(Doc& doc) {
    doc.observe_update_v1([this](std::span<const uint8_t> u, const Doc&) { updates.emplace_back(u.begin(), u.end()); });
  }
  std::vector<Bytes> updates;
};

// Exchanges only what the other side lacks, b first. One round is enough when neither side has
// pending parts. An ASSERT here leaves only this helper, so the calling test goes on after a
// failure.
void sync(Doc& a, Doc& b) {
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1(b.state_vector())));
  ASSERT_TRUE(a.apply_update_v1(b.encode_state_as_update_v1(a.state_vector())));
}

// A plain byte search works because the v1 format stores strings as unbroken UTF-8.
bool contains(const Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(Observer, FiresOnceWithTheTransactionsUpdateAndNotOnANoOp) {
  Doc a(client(1));
  std::vector<Bytes> seen;
  std::string text_at_call;
  a.observe_update_v1([&](std::span<const uint8_t> u, const Doc& d) {
    seen.emplace_back(u.begin(), u.end());
    // The cast is needed because get_text is not const. Reading here shows that the observer runs
    // after both inserts have been applied.
    text_at_call = const_cast<Doc&>(d).get_text("t").to_string();
  });
  auto t = a.get_text("t");
  {
    auto txn = a.transact();
    t.insert(txn, 0, "hello");
    t.insert(txn, 5, " world");
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(text_at_call, "hello world");

  { auto txn = a.transact(); }  // nothing changed
  EXPECT_EQ(seen.size(), 1u);

  Doc b(client(2));
  Recorder rb(b);
  ASSERT_TRUE(b.apply_update_v1(seen[0]));
  EXPECT_EQ(b.get_text("t").to_string(), "hello world");
  ASSERT_EQ(rb.updates.size(), 1u);
  // Applying known content must succeed and yet change nothing, so the recorder still holds one
  // update after both calls.
  ASSERT_TRUE(b.apply_update_v1(seen[0]));  // known already
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  EXPECT_EQ(rb.updates.size(), 1u);
  EXPECT_EQ(b.get_text("t").to_string(), "hello world");
}

TEST(Observer, UnsubscribedObserversAreNotCalled) {
  Doc a(client(1));
  int calls1 = 0;
  int calls2 = 0;
  auto id1 = a.observe_update_v1([&](std::span<const uint8_t>, const Doc&) { ++calls1; });
  // The second observer is the control: it stays on and must see both commits, while the first
  // sees only the one before its removal.
  a.observe_update_v1([&](std::span<const uint8_t>, const Doc&) { ++calls2; });
  auto m = a.get_map("m");
  {
    auto txn = a.transact();
    m.set(txn, "k", Any{1});
  }
  a.unobserve_update_v1(id1);
  {
    auto txn = a.transact();
    m.set(txn, "k", Any{2});
  }
  EXPECT_EQ(calls1, 1);
  EXPECT_EQ(calls2, 2);
}

TEST(Observer, RunInTheOrderAddedWhicheverIsTakenOut) {
  for (int dropped = 0; dropped < 3; ++dropped) {
    Doc a(client(1));
    std::string order;
    std::vector<ycrdt::ObserverId> ids;
    for (char name : std::string("xyz"))
      ids.push_back(a.observe_update_v1([&order, name](std::span<const uint8_t>, const Doc&) { order += name; }));
    // Takes out the first, middle and last observer in turn. With dropped = 1 the commit must give
    // "xz".
    a.unobserve_update_v1(ids[dropped]);
    {
      auto txn = a.transact();
      a.get_map("m").set(txn, "k", Any{1});
    }
    std::string expected = "xyz";
    expected.erase(dropped, 1);
    EXPECT_EQ(order, expected) << "without observer " << dropped;
  }
}

// Observers that change the list while they run: whatever they add or remove, the one running
// stays whole for its whole call (its captures are not destroyed under it), and the commits
// after see the list as changed.
TEST(Observer, MayChangeTheObserversWhileTheyRun) {
  enum class Change { remove_self, remove_next, add_one, remove_self_then_add };
  struct Case {
    Change change;
    std::string first;   // the observers called by the first commit
    std::string second;  // and by the one after
  };
  // An observer removed before its turn is skipped in the same commit, so x taking out y gives
  // "xz" at once. One added during a commit waits for the next, so add_one gives "xyz" and then
  // "xyzn".
  const Case cases[] = {
      {Change::remove_self, "xyz", "yz"},
      {Change::remove_next, "xz", "xz"},
      {Change::add_one, "xyz", "xyzn"},
      {Change::remove_self_then_add, "xyz", "yzn"},
  };
  for (const Case& c : cases) {
    Doc a(client(1));
    std::string order;
    std::vector<ycrdt::ObserverId> ids;
    bool acted = false;
    bool whole = true;
    auto captured = std::make_shared<int>(7);
    // ids is captured by reference because the ids are stored only after this lambda has been
    // handed over. The shared_ptr is captured by value, so it lives inside the lambda and can be
    // read only while the lambda itself is intact.
    ids.push_back(a.observe_update_v1([&, captured](std::span<const uint8_t>, const Doc&) {
      order += 'x';
      // Only the first commit changes the list, so the second shows the settled result.
      if (acted) return;
      acted = true;
      if (c.change == Change::remove_self || c.change == Change::remove_self_then_add) a.unobserve_update_v1(ids[0]);
      if (c.change == Change::remove_next) a.unobserve_update_v1(ids[1]);
      if (c.change == Change::add_one || c.change == Change::remove_self_then_add) {
        // Twenty observers are added so that the list grows well beyond its size during the call,
        // but only the one with i == 0 writes a letter.
        for (int i = 0; i < 20; ++i) a.observe_update_v1([&order, i](std::span<const uint8_t>, const Doc&) { if (i == 0) order += 'n'; });
      }
      // Read after the list has changed, which is when a destroyed capture would show.
      whole = *captured == 7;
    }));
    for (char name : std::string("yz"))
      ids.push_back(a.observe_update_v1([&order, name](std::span<const uint8_t>, const Doc&) { order += name; }));
    auto m = a.get_map("m");
    {
      auto txn = a.transact();
      m.set(txn, "k", Any{1});
    }
    EXPECT_EQ(order, c.first) << static_cast<int>(c.change);
    EXPECT_TRUE(whole) << "the running observer's captures outlive its own removal";
    order.clear();
    {
      auto txn = a.transact();
      m.set(txn, "k", Any{2});
    }
    EXPECT_EQ(order, c.second) << static_cast<int>(c.change);
  }
}

TEST(Observer, DeleteOnlyTransactionsEmitTheirDeletes) {
  Doc a(client(1));
  Recorder ra(a);
  auto t = a.get_text("t");
  {
    auto txn = a.transact();
    t.insert(txn, 0, "abc");
  }
  {
    auto txn = a.transact();
    t.remove(txn, 1, 1);
  }
  // The second transaction creates no content, so its update holds only the delete, and b needs
  // both updates to reach "ac".
  ASSERT_EQ(ra.updates.size(), 2u);
  Doc b(client(2));
  for (auto& u : ra.updates) ASSERT_TRUE(b.apply_update_v1(u));
  EXPECT_EQ(b.get_text("t").to_string(), "ac");
}

// Three updates from one client delivered out of order and duplicated.
class Pending : public testing::Test {
 protected:
  // Builds four updates from client 1: "one " at clocks 0 to 3, "two " at 4 to 7, "three" at 8 to
  // 12, and then the deletion of clocks 0 to 3. Each transaction yields one update, so the tests
  // can pick them by index.
  void SetUp() override {
    Doc a(client(1));
    Recorder ra(a);
    auto t = a.get_text("t");
    for (const char* word : {"one ", "two ", "three"}) {
      auto txn = a.transact();
      t.insert(txn, t.length(), word);
    }
    {
      auto txn = a.transact();
      t.remove(txn, 0, 4);
    }
    // Copied out because the document and its recorder end with this function.
    updates = ra.updates;
    ASSERT_EQ(updates.size(), 4u);
  }
  std::vector<Bytes> updates;
};

TEST_F(Pending, StructsWaitForTheirDependenciesAndAreRetried) {
  Doc b(client(2));
  Recorder rb(b);
  // The third word needs the second, which needs the first. None can be applied yet, so the text
  // stays empty and no update is emitted, and the repeat must do no harm.
  ASSERT_TRUE(b.apply_update_v1(updates[2]));
  ASSERT_TRUE(b.apply_update_v1(updates[2]));
  ASSERT_TRUE(b.apply_update_v1(updates[1]));
  EXPECT_EQ(b.get_text("t").to_string(), "");
  EXPECT_FALSE(b.is_complete());
  EXPECT_TRUE(b.has_pending());
  EXPECT_TRUE(rb.updates.empty());
  // The first word closes the gap, and the two waiting words follow in the same transaction. That
  // is why b emits one update for all three.
  ASSERT_TRUE(b.apply_update_v1(updates[0]));
  EXPECT_EQ(b.get_text("t").to_string(), "one two three");
  EXPECT_TRUE(b.is_complete());
  EXPECT_EQ(rb.updates.size(), 1u);
  ASSERT_TRUE(b.apply_update_v1(updates[3]));
  EXPECT_EQ(b.get_text("t").to_string(), "two three");
}

TEST_F(Pending, DeletesOfUnknownStructsWait) {
  Doc b(client(2));
  // The deletion names clocks that b has never seen. It must be kept and applied once they arrive,
  // or "one " would reappear.
  ASSERT_TRUE(b.apply_update_v1(updates[3]));
  EXPECT_FALSE(b.is_complete());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.apply_update_v1(updates[i]));
  EXPECT_EQ(b.get_text("t").to_string(), "two three");
  EXPECT_TRUE(b.is_complete());
}

TEST_F(Pending, SnapshotsKeepPendingStructsAndDeletes) {
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(updates[3]));
  ASSERT_TRUE(b.apply_update_v1(updates[2]));
  // At this point b shows no text at all, and the snapshot carries only the waiting deletion and
  // the waiting third word.
  Bytes snapshot = b.encode_state_as_update_v1();

  Doc c(client(3));
  ASSERT_TRUE(c.apply_update_v1(snapshot));
  EXPECT_FALSE(c.is_complete());
  ASSERT_TRUE(c.apply_update_v1(updates[0]));
  ASSERT_TRUE(c.apply_update_v1(updates[1]));
  EXPECT_EQ(c.get_text("t").to_string(), "two three");
  EXPECT_TRUE(c.is_complete());

  // A peer that already has the first update still gets the pending rest from a diff.
  Doc d(client(4));
  ASSERT_TRUE(d.apply_update_v1(updates[0]));
  // The vector of d already covers the first word and b has applied nothing, yet the diff must
  // still hand over what b has waiting.
  ASSERT_TRUE(d.apply_update_v1(b.encode_state_as_update_v1(d.state_vector())));
  ASSERT_TRUE(d.apply_update_v1(updates[1]));
  EXPECT_EQ(d.get_text("t").to_string(), "two three");
}

TEST(Update, DeletedContentCountsAsDeleted) {
  const Bytes u = {1, 1, 1, 0, 0x01, 1, 1, 't', 3, 0};  // three deleted units in root "t"
  Doc b(client(2));
  Recorder rb(b);
  ASSERT_TRUE(b.apply_update_v1(u));
  // The input lists no deletes, but its content arrives already deleted. Both the update passed on
  // and the full state must therefore gain delete entries, so that receivers treat the units as
  // deleted.
  ASSERT_EQ(rb.updates.size(), 1u);
  const Bytes with_deletes = {1, 1, 1, 0, 0x01, 1, 1, 't', 3, 1, 1, 1, 0, 3};
  EXPECT_EQ(rb.updates[0], with_deletes);
  EXPECT_EQ(b.encode_state_as_update_v1(), with_deletes);
  EXPECT_EQ(b.get_text("t").length(), 0u);
}

TEST(Diff, IsTheEmptyUpdateWhenNothingIsMissing) {
  Doc a(client(1));
  auto m = a.get_map("m");
  {
    auto txn = a.transact();
    m.set(txn, "k", Any{"v"});
  }
  EXPECT_EQ(a.encode_state_as_update_v1(a.state_vector()), (Bytes{0, 0}));
  // This overload takes an encoded state vector, which may be malformed, so it returns a result
  // that has to be unwrapped.
  EXPECT_EQ(*a.encode_state_as_update_v1(a.encode_state_vector()), (Bytes{0, 0}));
  EXPECT_EQ(Doc(client(9)).encode_state_as_update_v1(), (Bytes{0, 0}));
}

TEST(Diff, CarriesOnlyWhatThePeerLacks) {
  Doc a(client(1));
  auto t = a.get_text("t");
  {
    auto txn = a.transact();
    t.insert(txn, 0, "first-part ");
  }
  Doc b(client(2));
  // b is brought up to date before the second insert, so its vector stands at 11, the length of
  // "first-part ".
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  {
    auto txn = a.transact();
    t.insert(txn, t.length(), "second-part");
  }
  // The diff must start at clock 11 even if a holds both inserts as one run, which then has to be
  // cut at that point.
  auto diff = a.encode_state_as_update_v1(b.state_vector());
  EXPECT_FALSE(contains(diff, "first-part"));
  EXPECT_TRUE(contains(diff, "second-part"));
  ASSERT_TRUE(b.apply_update_v1(diff));
  EXPECT_EQ(b.get_text("t").to_string(), "first-part second-part");
  EXPECT_EQ(b.state_vector(), a.state_vector());
}

TEST(StateVector, RoundTripsAndRefusesHostileInput) {
  ycrdt::StateVector sv;
  sv.set(5, 10);
  sv.set(123456789, 3);
  // Equality after a round trip shows that no entry was lost. For malformed bytes the result must
  // be false, not a partly filled vector.
  auto back = ycrdt::StateVector::decode(sv.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sv);
  EXPECT_FALSE(ycrdt::StateVector::decode(Bytes{0xff, 0xff, 0xff, 0x7a}));
  EXPECT_FALSE(ycrdt::StateVector::decode(Bytes{0x02, 0x01}));
}

TEST(Gc, DeletedContentLeavesTheEncodedState) {
  // Running with collection off as well shows that the strings would be found if they were still
  // there, so their absence with it on means something.
  for (bool gc : {true, false}) {
    Doc a(client(1, gc));
    auto t = a.get_text("t");
    auto m = a.get_map("m");
    {
      auto txn = a.transact();
      t.insert(txn, 0, "keep SECRET keep");
      auto nested = m.set_type(txn, "nested", ycrdt::TypeKind::Map).as_map();
      nested.set(txn, "inner", Any{"HIDDEN"});
    }
    {
      auto txn = a.transact();
      // "keep " takes units 0 to 4, so removing 7 from unit 5 takes "SECRET " and leaves "keep
      // keep". Removing the map key must take the content of the nested map with it.
      t.remove(txn, 5, 7);
      m.remove(txn, "nested");
    }
    auto state = a.encode_state_as_update_v1();
    EXPECT_EQ(contains(state, "SECRET"), !gc);
    EXPECT_EQ(contains(state, "HIDDEN"), !gc);
    Doc b(client(2));
    ASSERT_TRUE(b.apply_update_v1(state));
    EXPECT_EQ(b.get_text("t").to_string(), "keep keep");
    EXPECT_EQ(b.get_map("m").size(), 0u);
    // The content may go, but its clocks must stay counted, or peers would ask for it again.
    EXPECT_EQ(b.state_vector(), a.state_vector());
  }
}

TEST(Text, SplittingASurrogatePairGivesReplacementCharactersOnBothSides) {
  Doc a(client(1));
  auto ta = a.get_text("t");
  {
    auto txn = a.transact();
    ta.insert(txn, 0, "\xF0\x9F\x98\x80");  // one code point, two UTF-16 units
  }
  EXPECT_EQ(ta.length(), 2u);
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  auto tb = b.get_text("t");
  {
    auto txn = b.transact();
    // Index 1 lies between the two units of the pair. UTF-8 cannot hold half of a pair, so each
    // half turns into U+FFFD.
    tb.insert(txn, 1, "x");
  }
  // a still holds the pair whole and has to split it in the same way when "x" arrives.
  sync(a, b);
  const std::string want = "\xEF\xBF\xBDx\xEF\xBF\xBD";
  EXPECT_EQ(tb.to_string(), want);
  EXPECT_EQ(ta.to_string(), want);
  Doc c(client(3));
  // A document that loads only the state after the split must show the same text.
  ASSERT_TRUE(c.apply_update_v1(a.encode_state_as_update_v1()));
  EXPECT_EQ(c.get_text("t").to_string(), want);
}

TEST(Text, FormatsGiveDeltasThatSurviveEncoding) {
  Doc a(client(1));
  auto t = a.get_text("t");
  {
    auto txn = a.transact();
    t.insert(txn, 0, "hello world");
    // Bold covers "hello". "XY" then goes in at 2 and takes on the bold, which makes one bold run
    // of seven units, "heXYllo", followed by " world" and the italic "!".
    t.format(txn, 0, 5, {{"bold", Any{true}}});
    t.insert(txn, 2, "XY");  // inside bold: inherits it
    t.insert(txn, t.length(), "!", {{"italic", Any{true}}});
  }
  // Shared by the original and the loaded copy, so both are held to exactly the same runs.
  auto check = [](const ycrdt::TextRef& text) {
    auto d = text.delta();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(std::get<Any>(d[0].insert), Any{"heXYllo"});
    EXPECT_EQ(d[0].attributes, (ycrdt::Attributes{{"bold", Any{true}}}));
    EXPECT_EQ(std::get<Any>(d[1].insert), Any{" world"});
    EXPECT_TRUE(d[1].attributes.empty());
    EXPECT_EQ(std::get<Any>(d[2].insert), Any{"!"});
    EXPECT_EQ(d[2].attributes, (ycrdt::Attributes{{"italic", Any{true}}}));
    EXPECT_EQ(text.to_string(), "heXYllo world!");
  };
  check(t);
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  check(b.get_text("t"));
  {
    auto txn = a.transact();
    // With bold cleared, "heXYllo" and " world" have equal attributes and join, which leaves that
    // run and the italic "!".
    t.format(txn, 0, t.length(), {{"bold", Any{nullptr}}});
  }
  EXPECT_EQ(t.delta().size(), 2u);
}

TEST(Map, TheHigherClientWinsAConcurrentSet) {
  Doc a(client(1));
  Doc b(client(2));
  {
    auto txn = a.transact();
    a.get_map("m").set(txn, "k", Any{"from 1"});
  }
  {
    auto txn = b.transact();
    b.get_map("m").set(txn, "k", Any{"from 2"});
  }
  // Neither side had seen the other's set, so both hold a rival value for "k". The client id
  // decides, not the order of arrival, and so both reach the same value.
  sync(a, b);
  EXPECT_EQ(std::get<Any>(*a.get_map("m").get("k")), Any{"from 2"});
  EXPECT_EQ(std::get<Any>(*b.get_map("m").get("k")), Any{"from 2"});
}

TEST(Map, ValuesKeepTheirKindsAndNestedTypesGiveJson) {
  Doc a(client(1));
  auto m = a.get_map("m");
  {
    auto txn = a.transact();
    // A whole number given as a double must stay Float64 after encoding, although its JSON form
    // below has no fraction.
    m.set(txn, "when", Any{1700000000000.0});
    m.set(txn, "count", Any{3});
    auto arr = m.set_type(txn, "list", ycrdt::TypeKind::Array).as_array();
    arr.insert(txn, 0, {Any{1}, Any{"two"}});
    arr.push(txn, Any{Any::Object{{"x", Any{true}}}});
    // The list was 1, "two" and the object; taking out index 0 leaves the two values seen in the
    // JSON.
    arr.remove(txn, 0, 1);
    const uint8_t raw[] = {1, 2, 3};
    m.set_binary(txn, "raw", raw);
  }
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  auto mb = b.get_map("m");
  EXPECT_EQ(std::get<Any>(*mb.get("when")).kind(), Any::Kind::Float64);
  EXPECT_EQ(std::get<Any>(*mb.get("count")).kind(), Any::Kind::Integer);
  // Keys are expected in sorted order, not in the order they were set.
  EXPECT_EQ(mb.keys(), (std::vector<std::string>{"count", "list", "raw", "when"}));
  EXPECT_EQ(mb.to_json().to_json(),
            R"({"count":3,"list":["two",{"x":true}],"raw":{"0":1,"1":2,"2":3},"when":1700000000000})");
}

TEST(Array, ConcurrentInsertsConverge) {
  Doc a(client(1));
  Doc b(client(2));
  {
    auto txn = a.transact();
    a.get_array("a").insert(txn, 0, {Any{"a1"}, Any{"a2"}});
  }
  sync(a, b);
  {
    auto txn = a.transact();
    // From the shared a1, a2 this gives a1, x, a2, while b makes y, a2 by inserting at 1 and then
    // removing a1. Merged, x, y and a2 remain, hence the size of 3; the order of x and y only has
    // to be the same on both sides.
    a.get_array("a").insert(txn, 1, {Any{"x"}});
  }
  {
    auto txn = b.transact();
    b.get_array("a").insert(txn, 1, {Any{"y"}});
    b.get_array("a").remove(txn, 0, 1);
  }
  sync(a, b);
  EXPECT_EQ(a.get_array("a").to_json(), b.get_array("a").to_json());
  EXPECT_EQ(a.get_array("a").size(), 3u);
  EXPECT_EQ(a.state_vector(), b.state_vector());
}

// Index lookups start from a cached position; they must agree with a walk from the start.
TEST(Array, IndexLookupsAgreeWithTheValuesInAnyOrder) {
  Doc a(client(1));
  auto arr = a.get_array("a");
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    auto txn = a.transact();
    // The position may be the end, and a removal may run past it.
    size_t at = rng() % (arr.size() + 1);
    if (rng() % 4 == 0 && arr.size() > 0) arr.remove(txn, at, 1 + rng() % 3);
    else arr.insert(txn, at, {Any{int64_t(i)}, Any{int64_t(-i)}});
  }
  // values() gives the expected list in a single call, against which the single lookups are
  // checked.
  auto values = arr.values();
  ASSERT_EQ(values.size(), arr.size());
  // Going forwards, then backwards, then at random puts the cached position before, after and far
  // from the index asked for.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(std::get<Any>(*arr.get(i)), std::get<Any>(values[i])) << i;
  for (size_t i = values.size(); i-- > 0;) EXPECT_EQ(std::get<Any>(*arr.get(i)), std::get<Any>(values[i])) << i;
  for (size_t k = 0; k < 200; ++k) {
    size_t i = rng() % values.size();
    EXPECT_EQ(std::get<Any>(*arr.get(i)), std::get<Any>(values[i])) << i;
  }
  // The index just past the end must give no value.
  EXPECT_FALSE(arr.get(values.size()));
}

TEST(Array, ValuesKeptOneInPlaceSplitAndMergeAsLists) {
  // Single values merge into lists as one client appends, and a list split next to its ends leaves single values.
  struct Step {
    size_t at;
    size_t insert;  // values to insert at `at`, or 0 to remove `remove` values there
    size_t remove;
  };
  // Each script starts from an empty array. In the last one, 1 2 3 4 loses two values at index 1,
  // then gains 5 there to give 1 5 4, loses its head, and gains 6 in front to end as 6 5 4.
  const std::vector<std::vector<Step>> scripts = {
      {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}},                          // appends merge
      {{0, 1, 0}, {1, 1, 0}, {1, 1, 0}},                          // a list split into two single values
      {{0, 3, 0}, {1, 1, 0}, {3, 1, 0}, {0, 1, 0}},               // a list split at both ends
      {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 0, 1}, {1, 0, 1}},    // single values taken out of a merged list
      {{0, 4, 0}, {1, 0, 2}, {1, 1, 0}, {0, 0, 1}, {0, 1, 0}},
  };
  for (size_t n = 0; n < scripts.size(); ++n) {
    SCOPED_TRACE(n);
    Doc a(client(1));
    std::vector<Bytes> updates;
    a.observe_update_v1([&](std::span<const uint8_t> u, const Doc&) { updates.emplace_back(u.begin(), u.end()); });
    auto arr = a.get_array("a");
    std::vector<int64_t> model;
    int64_t next = 1;
    // A transaction per step keeps the updates apart, so the stepwise copy below meets the same
    // splits in the same order.
    for (const Step& step : scripts[n]) {
      auto txn = a.transact();
      if (step.insert == 0) {
        arr.remove(txn, step.at, step.remove);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(step.at),
                    model.begin() + static_cast<std::ptrdiff_t>(step.at + step.remove));
        continue;
      }
      std::vector<Any> values;
      std::vector<int64_t> plain;
      // next is never reused, so a value in the wrong place cannot look right.
      for (size_t k = 0; k < step.insert; ++k, ++next) {
        values.emplace_back(next);
        plain.push_back(next);
      }
      // values is moved into the array, which is why the model gets its numbers from plain.
      arr.insert(txn, step.at, std::move(values));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(step.at), plain.begin(), plain.end());
    }
    Doc whole(client(2));
    ASSERT_TRUE(whole.apply_update_v1(a.encode_state_as_update_v1()));
    Doc stepwise(client(3));
    for (const Bytes& u : updates) ASSERT_TRUE(stepwise.apply_update_v1(u));
    // The three documents reach the list by different ways: local edits, the final state in one
    // load, and the updates one by one. All must match the model.
    for (Doc* d : {&a, &whole, &stepwise}) {
      auto values = d->get_array("a").values();
      ASSERT_EQ(values.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(std::get<Any>(values[i]), Any{model[i]}) << i;
    }
  }
}

TEST(Xml, WritesTheXmlStringForm) {
  Doc a(client(1));
  auto frag = a.get_xml_fragment("doc");
  {
    auto txn = a.transact();
    auto p = frag.insert_element(txn, 0, "P");
    p.set_attribute(txn, "class", Any{"x"});
    p.set_attribute(txn, "a", Any{1});
    auto text = p.insert_text(txn, 0);
    text.insert(txn, 0, "hello");
    // Covers units 1 and 2, so "el" is wrapped and "h" and "lo" stay outside.
    text.format(txn, 1, 2, {{"b", Any{Any::Object{}}}});
    frag.insert_text(txn, 1).insert(txn, 0, "tail");
  }
  // The tag is written in lower case although the node name stays "P", and the attributes come
  // sorted by name although "class" was set first.
  const char* want = R"(<p a="1" class="x">h<b>el</b>lo</p>tail)";
  EXPECT_EQ(frag.to_string(), want);
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  auto fb = b.get_xml_fragment("doc");
  EXPECT_EQ(fb.to_string(), want);
  auto kids = fb.children();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].kind(), ycrdt::TypeKind::XmlElement);
  EXPECT_EQ(kids[0].as_xml_element().node_name(), "P");
  EXPECT_EQ(*kids[0].as_xml_element().get_attribute("a"), Any{1});
}

TEST(Roots, StayKindlessUntilReadAndCanBeLookedUpWithoutCreation) {
  Doc a(client(1));
  {
    auto txn = a.transact();
    a.get_map("m").set(txn, "k", Any{1});
  }
  Doc b(client(2));
  // Looking up a root must not create it, unlike get_map.
  EXPECT_FALSE(b.find_root("m"));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  auto r = b.find_root("m");
  ASSERT_TRUE(r);
  // The update names the root but does not say what kind it is, so the kind stays Unset until
  // as_map settles it. The same reference then reports Map.
  EXPECT_EQ(r->kind(), ycrdt::TypeKind::Unset);
  EXPECT_FALSE(b.find_root("other"));
  EXPECT_EQ(r->as_map().to_json().to_json(), R"({"k":1})");
  EXPECT_EQ(r->kind(), ycrdt::TypeKind::Map);
}

TEST(Roots, AreListedByNameAndFoundWhateverOrderTheyCameIn) {
  Doc a(client(1));
  {
    auto txn = a.transact();
    // Each root stores its own name as the value, so a lookup that lands on the wrong root shows
    // in the JSON.
    for (std::string name : {"m", "a", "zz", "b", "z"}) a.get_map(name).set(txn, "k", Any{name});
  }
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  // b goes through packing and back before it is read, so the names and lookups must survive that
  // as well.
  ASSERT_TRUE(b.pack());
  b.unpack();
  for (const Doc* d : {&a, &b}) {
    EXPECT_EQ(d->root_names(), (std::vector<std::string>{"a", "b", "m", "z", "zz"}));
    for (std::string name : {"m", "a", "zz", "b", "z"}) {
      auto r = d->find_root(name);
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(r->as_map().to_json().to_json(), R"({"k":")" + name + R"("})");
    }
    EXPECT_FALSE(d->find_root("c"));
    EXPECT_FALSE(d->find_root(""));
  }
}

TEST(Hostile, MalformedUpdatesFailAndChangeNothing) {
  Doc a(client(1));
  auto t = a.get_text("t");
  {
    auto txn = a.transact();
    t.insert(txn, 0, "abc");
    a.get_map("m").set(txn, "k", Any{Any::Array{Any{1}, Any{"x"}}});
  }
  {
    auto txn = a.transact();
    t.remove(txn, 1, 1);
  }
  Bytes good = a.encode_state_as_update_v1();

  Doc b(client(2));
  Recorder rb(b);
  // Checks after each attempt that b is still empty and silent, then reports whether the update
  // was refused. b is reused throughout, so anything left behind by one bad update would show in a
  // later check.
  auto fails = [&](const Bytes& u) {
    auto r = b.apply_update_v1(u);
    EXPECT_TRUE(b.state_vector().empty());
    EXPECT_TRUE(rb.updates.empty());
    return !r;
  };
  EXPECT_TRUE(fails(Bytes{0xff, 0xff, 0xff, 0x7a}));
  EXPECT_TRUE(fails(Bytes{}));
  // Tries every proper prefix, so the input breaks off once at each byte, including inside the
  // deletes after all structs have been read.
  for (size_t n = 1; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(fails(cut)) << n;
  }
  // One struct whose clock range passes 2^53.
  Bytes overflow = {1, 1, 7, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x04, 1, 1, 't', 3, 'a', 'b', 'c', 0};
  EXPECT_TRUE(fails(overflow));
  // Unknown content kind.
  EXPECT_TRUE(fails(Bytes{1, 1, 7, 0, 0x0b, 0}));
  // The full update must still load after all the failures.
  ASSERT_TRUE(b.apply_update_v1(good));
  EXPECT_EQ(b.get_text("t").to_string(), "ac");
}

// Two structs of one client where the first names a later clock of its own client as origin:
// both wait, and a snapshot keeps both.
TEST(Hostile, StructsWaitingOnTheirOwnClientStayPending) {
  Bytes u = {1, 2, 1, 0,
             0x84, 1, 5, 1, 'a',                      // "a" after (1,5), which cannot exist yet
             0x84, 1, 0, 1, 'b',                      // "b" after (1,0)
             0};
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(u));
  // The second struct depends on the first, which itself cannot be placed, so neither is applied
  // and the state vector stays empty.
  EXPECT_TRUE(b.has_pending());
  EXPECT_TRUE(b.state_vector().empty());
  Doc c(client(3));
  ASSERT_TRUE(c.apply_update_v1(b.encode_state_as_update_v1()));
  EXPECT_TRUE(c.has_pending());
  // Passing the waiting structs on and encoding them again must give the same bytes, so nothing is
  // lost or reordered on the way.
  EXPECT_EQ(c.encode_state_as_update_v1(), b.encode_state_as_update_v1());
}

// A chain of maps nested 100,000 deep, each under key "k" of the one before.
Bytes deep_maps(uint64_t depth) {
  ycrdt::Encoder e;
  e.write_var_uint(1);
  // All maps go into one run of structs starting at clock 0. Each map takes one clock, so map i
  // gets clock i.
  e.write_var_uint(depth);
  e.write_var_uint(1);  // client
  e.write_var_uint(0);  // clock
  for (uint64_t i = 0; i < depth; ++i) {
    e.write_u8(0x27);  // type content with a key
    // The first map names the root "m" as its parent. Later ones name the map before them by
    // client and clock: for i = 3 that is client 1, clock 2.
    if (i == 0) {
      e.write_var_uint(1);
      e.write_var_string(std::string_view("m"));
    } else {
      e.write_var_uint(0);
      e.write_var_uint(1);
      e.write_var_uint(i - 1);
    }
    e.write_var_string(std::string_view("k"));
    e.write_var_uint(1);  // map
  }
  e.write_var_uint(0);
  return e.take();
}

TEST(Hostile, DeeplyNestedTypesAreReadDeletedAndCollectedWithoutRecursion) {
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(deep_maps(100000)));
  auto m = b.get_map("m");
  Any json = m.to_json();  // cut at the depth limit, not a stack overflow
  // The top of the chain must still be there even though the lower levels are cut off.
  EXPECT_TRUE(json.find("k"));
  {
    auto txn = b.transact();
    // Deleting the top map deletes the whole chain under it, which must also work without one call
    // per level.
    m.remove(txn, "k");
  }
  EXPECT_EQ(m.size(), 0u);
  Doc c(client(3));
  ASSERT_TRUE(c.apply_update_v1(b.encode_state_as_update_v1()));
  // The deleted maps still count: both vectors must cover all 100000 clocks although nothing is
  // visible any more.
  EXPECT_EQ(c.state_vector(), b.state_vector());
  EXPECT_EQ(c.get_map("m").size(), 0u);
}

TEST(Transaction, NestedTransactionsJoinTheOuterOne) {
  Doc a(client(1));
  Recorder ra(a);
  auto t = a.get_text("t");
  {
    auto outer = a.transact();
    t.insert(outer, 0, "ab");
    {
      auto inner = a.transact();
      // The inner transaction works on the same state, so "ab" is already there and index 2 is its
      // end.
      t.insert(inner, 2, "cd");
    }
    // The end of the inner scope must not commit; the update comes only when outer ends, and holds
    // both inserts.
    EXPECT_TRUE(ra.updates.empty());
  }
  ASSERT_EQ(ra.updates.size(), 1u);
  Doc b(client(2));
  ASSERT_TRUE(b.apply_update_v1(ra.updates[0]));
  EXPECT_EQ(b.get_text("t").to_string(), "abcd");
}

TEST(Transaction, EditsThroughAnotherDocumentsTransactionAreIgnored) {
  Doc a(client(1));
  Doc b(client(2));
  auto t = a.get_text("t");
  {
    auto other = b.transact();
    // t belongs to a and the transaction to b, so the insert must have no effect.
    t.insert(other, 0, "lost");
  }
  auto txn = a.transact();
  txn.commit();
  // The transaction is over after commit, so it no longer accepts edits even for its own document.
  t.insert(txn, 0, "lost too");
  EXPECT_EQ(t.to_string(), "");
  // Ignored edits must not use up clocks either.
  EXPECT_TRUE(a.state_vector().empty());
}

TEST(ClientId, ChangesWhenARemoteUpdateUsesIt) {
  Doc a(client(7));
  {
    auto txn = a.transact();
    a.get_text("t").insert(txn, 0, "x");
  }
  Doc b(client(7));
  ASSERT_TRUE(b.apply_update_v1(a.encode_state_as_update_v1()));
  // If b kept id 7, its next edit and the next one in a would both be client 7, clock 1, with
  // different content. Taking a new id avoids that clash.
  EXPECT_NE(b.client_id(), 7u);
  {
    auto txn = b.transact();
    b.get_text("t").insert(txn, 1, "y");
  }
  // "y" reaches a under the new id and finds its place after "x".
  ASSERT_TRUE(a.apply_update_v1(b.encode_state_as_update_v1(a.state_vector())));
  EXPECT_EQ(a.get_text("t").to_string(), "xy");
}

TEST(Guid, IsRandomHexInFiveGroupsAndKeptThroughPacking) {
  Doc a;
  {
    auto txn = a.transact();
    a.get_map("m").set(txn, "k", Any{1});
  }
  const std::string g = a.guid();
  ASSERT_EQ(g.size(), 36u);
  for (size_t i = 0; i < g.size(); ++i) {
    // The hyphens sit after 8, 12, 16 and 20 digits, which with 32 digits in all makes up the
    // length of 36. Letters must be lower case.
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(g[i], '-') << g;
    else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(g[i])) && !std::isupper(static_cast<unsigned char>(g[i]))) << g;
  }
  EXPECT_EQ(a.guid(), g);
  ASSERT_TRUE(a.pack());
  // The guid must be readable while the document is packed, not only after it is unpacked.
  EXPECT_EQ(a.guid(), g);
  a.unpack();
  EXPECT_EQ(a.guid(), g);
  // A document made without a guid draws its own, while a given one is kept as it stands.
  EXPECT_NE(Doc().guid(), g);
  EXPECT_EQ(Doc(DocOptions{.guid = "given"}).guid(), "given");
}

TEST(ClientId, IsRandomAnd53Bits) {
  Doc a;
  Doc b;
  // Relies on chance: two random ids of this size are very unlikely to be equal.
  EXPECT_NE(a.client_id(), b.client_id());
  EXPECT_LE(a.client_id(), ycrdt::kMaxSafeInteger);
  EXPECT_EQ(Doc(client(42)).client_id(), 42u);
}

}  // namespace
