// Randomised sessions between engine peers: concurrent edits on every shared type, updates
// delivered out of order and duplicated; every peer must end with the same document.
#include <gtest/gtest.h>

#include <random>

#include "ycrdt/doc.hpp"

namespace {

using ycrdt::Any;
using ycrdt::Doc;
using Bytes = std::vector<uint8_t>;

// Turns the delta into one Any value that same_as can compare. Attributes are added only where
// there are some, so plain runs have just an "insert" key.
Any delta_json(const ycrdt::TextRef& t) {
  Any::Array ops;
  for (const auto& op : t.delta()) {
    Any::Object o{{"insert", ycrdt::to_json(op.insert)}};
    if (!op.attributes.empty()) o.emplace_back("attributes", Any{op.attributes});
    ops.emplace_back(std::move(o));
  }
  return Any{std::move(ops)};
}

// Covers the four roots that edit writes to; a root added there must be added here too, or its
// differences go unseen.
Any snapshot(Doc& d) {
  return Any{Any::Object{{"text", delta_json(d.get_text("text"))},
                         {"map", d.get_map("map").to_json()},
                         {"array", d.get_array("array").to_json()},
                         {"xml", d.get_xml_fragment("xml").to_json()}}};
}

class Session {
 public:
  Session(uint32_t seed, size_t peers) : rng_(seed) {
    for (size_t i = 0; i < peers; ++i) {
      // Ids are distinct because two peers writing under one id would produce clashing structs. Of
      // three peers, 0 and 2 collect deleted content and 1 keeps it, so both kinds must converge
      // with each other.
      docs_.push_back(std::make_unique<Doc>(ycrdt::DocOptions{.client_id = i + 1, .gc = i % 2 == 0, .guid = {}}));
      inbox_.emplace_back();
      // The observer holds this, so a Session must stay where it was built. It runs when the
      // transaction in edit commits, and copies the bytes because the span does not own them.
      docs_.back()->observe_update_v1([this, i](std::span<const uint8_t> u, const Doc&) {
        if (delivering_) return;  // only locally made updates are broadcast
        for (size_t j = 0; j < inbox_.size(); ++j)
          if (j != i) inbox_[j].emplace_back(u.begin(), u.end());
      });
    }
  }

  // Zero is handled apart because n - 1 would wrap round to the largest size_t.
  size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // No astral characters: a local split inside a surrogate pair that no remote struct points at
  // stays local (in yjs as well), so such sessions need not converge.
  std::string word() {
    static const char* words[] = {"a", "bc", "def", "\xE2\x82\xAC", "\xC3\xA9t\xC3\xA9", "xyz "};
    return words[pick(6)];
  }

  // Makes one random change in one transaction. Its commit at the end of the scope is what puts
  // the update into the other peers' inboxes.
  void edit(size_t p) {
    Doc& d = *docs_[p];
    auto txn = d.transact();
    auto text = d.get_text("text");
    auto map = d.get_map("map");
    auto array = d.get_array("array");
    // Text insertion takes two of the nine draws and removal one, so the text tends to grow.
    switch (pick(9)) {
      case 0:
      case 1: text.insert(txn, pick(text.length() + 1), word()); break;
      // The range may start at the end of the text or run past it, which exercises the limits of
      // remove as well.
      case 2: text.remove(txn, pick(text.length() + 1), 1 + pick(3)); break;
      case 3: {
        static const char* keys[] = {"bold", "italic"};
        // A null value takes the attribute off the range, so formats are cleared as well as set.
        Any v = pick(3) == 0 ? Any{nullptr} : Any{true};
        text.format(txn, pick(text.length() + 1), 1 + pick(4), {{keys[pick(2)], v}});
        break;
      }
      case 4: array.insert(txn, pick(array.size() + 1), {Any{int64_t(pick(100))}, Any{word()}}); break;
      case 5: array.remove(txn, pick(array.size() + 1), 1 + pick(2)); break;
      case 6: {
        static const char* keys[] = {"k1", "k2", "k3"};
        if (pick(4) == 0) {
          map.remove(txn, keys[pick(3)]);
        } else if (pick(3) == 0) {
          // Nested types under the map are always arrays, and case 7 relies on that when it calls
          // as_array on whatever reference it finds.
          auto nested = map.set_type(txn, keys[pick(3)], ycrdt::TypeKind::Array).as_array();
          nested.push(txn, Any{word()});
        } else {
          map.set(txn, keys[pick(3)], Any{Any::Object{{"n", Any{int64_t(pick(10))}}}});
        }
        break;
      }
      case 7: {
        // Edit inside a nested array when there is one.
        for (auto& [k, v] : map.entries())
          if (auto* r = std::get_if<ycrdt::SharedRef>(&v)) {
            auto nested = r->as_array();
            if (pick(2)) nested.insert(txn, pick(nested.size() + 1), {Any{word()}});
            else nested.remove(txn, pick(nested.size() + 1), 1);
            break;
          }
        break;
      }
      case 8: {
        auto xml = d.get_xml_fragment("xml");
        // An empty fragment always gets an insert, so the removal below has at least one child to
        // pick.
        if (pick(2) || xml.size() == 0) {
          auto el = xml.insert_element(txn, pick(xml.size() + 1), "p");
          el.set_attribute(txn, "n", Any{int64_t(pick(5))});
          el.insert_text(txn, 0).insert(txn, 0, word());
        } else {
          xml.remove(txn, pick(xml.size()), 1);
        }
        break;
      }
    }
  }

  // Delivers one waiting update to peer p, in random order, sometimes twice.
  void deliver(size_t p) {
    auto& box = inbox_[p];
    if (box.empty()) return;
    size_t k = pick(box.size());
    // The observer also runs for changes made by applying an update, so the flag must be up for
    // the whole call or peers would broadcast what they received.
    delivering_ = true;
    auto r = docs_[p]->apply_update_v1(box[k]);
    delivering_ = false;
    ASSERT_TRUE(r) << r.error().text();
    // One time in five the update stays in the box and will be delivered again.
    if (pick(5) != 0) box.erase(box.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // Edits and deliveries are mixed first, with about one step in three a delivery. The inboxes are
  // then drained; since deliveries broadcast nothing, one pass over the peers leaves them all
  // empty.
  void run(size_t steps) {
    for (size_t s = 0; s < steps; ++s) {
      size_t p = pick(docs_.size());
      if (pick(3) == 0) deliver(p);
      else edit(p);
    }
    for (size_t p = 0; p < docs_.size(); ++p)
      while (!inbox_[p].empty()) deliver(p);
  }

  std::vector<std::unique_ptr<Doc>> docs_;

 private:
  std::mt19937 rng_;
  std::vector<std::vector<Bytes>> inbox_;
  bool delivering_ = false;
};

class Convergence : public testing::TestWithParam<uint32_t> {};

TEST_P(Convergence, AllPeersEndWithTheSameDocument) {
  Session s(GetParam(), 3);
  s.run(600);
  // Peer 0 is the yardstick, so agreement is checked between peers and not against a known result.
  Any want = snapshot(*s.docs_[0]);
  for (auto& d : s.docs_) {
    EXPECT_TRUE(d->is_complete());
    EXPECT_EQ(d->state_vector(), s.docs_[0]->state_vector());
    Any got = snapshot(*d);
    EXPECT_TRUE(got.same_as(want)) << got.to_json() << "\n" << want.to_json();
    // A fresh peer loading this one's full state sees the same.
    Doc fresh(ycrdt::DocOptions{.client_id = 99, .gc = true, .guid = {}});
    ASSERT_TRUE(fresh.apply_update_v1(d->encode_state_as_update_v1()));
    EXPECT_TRUE(snapshot(fresh).same_as(want));
    EXPECT_EQ(fresh.state_vector(), d->state_vector());
  }
}

// The end of the range is excluded, which gives the 40 seeds from 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, testing::Range(1u, 41u));

}  // namespace
