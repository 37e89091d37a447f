// Packed documents: reads from the packed state, no-op updates, silent unpacking, and a packed
// replica that follows an unpacked one through random edits.
#include "ycrdt/doc.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>

namespace {

using ycrdt::Any;
using ycrdt::Doc;
using ycrdt::DocOptions;
using ycrdt::StateVector;
using Bytes = std::vector<uint8_t>;

// Fixed ids make encoded bytes repeatable and keep replicas apart; two documents that start
// writing under one id would hand out the same struct ids.
DocOptions client(ycrdt::ClientId id, bool gc = true) { return DocOptions{.client_id = id, .gc = gc, .guid = {}}; }

// Everything a peer can see of a document.
std::string seen(Doc& d) {
  // Needs an unpacked document: find_root finds nothing on a packed one, so the result would be
  // empty. A typed access such as get_text would unpack it instead. The as_map and as_array calls
  // also settle the kind of a root that arrived through an update.
  std::string out;
  if (auto root = d.find_root("objects")) out += root->as_map().to_json().to_json() + "\n";
  if (auto root = d.find_root("order")) out += root->as_array().to_json().to_json() + "\n";
  if (auto t = d.find_root("text")) out += t->as_text().to_string();
  return out;
}

// A document edited by two clients: records with a text each, a list with removals, a text
// with deletions.
struct Board {
  // Leaves both replicas in step, which the tests rely on. doc writes eight records, other takes
  // the full state, edits it and sends back what doc lacks, then doc replaces rec0 and other
  // catches up. In the end order holds 1 and 4, the text reads "a text some deleted words", rec3
  // is gone and rec0 is a plain string.
  explicit Board(bool gc) : doc(client(1, gc)), other(client(2, gc)) {
    auto objects = doc.get_map("objects");
    for (int k = 0; k < 8; ++k) {
      auto txn = doc.transact();
      auto rec = objects.set_type(txn, "rec" + std::to_string(k), ycrdt::TypeKind::Map).as_map();
      rec.set(txn, "x", Any(static_cast<double>(k * 10)));
      rec.set(txn, "kind", Any(std::string("note")));
      rec.set_type(txn, "text", ycrdt::TypeKind::Text).as_text().insert(txn, 0, "words " + std::to_string(k));
    }
    EXPECT_TRUE(other.apply_update_v1(doc.encode_state_as_update_v1()));
    {
      auto txn = other.transact();
      auto order = other.get_array("order");
      order.insert(txn, 0, {Any(1.0), Any(2.0), Any(3.0), Any(4.0)});
      order.remove(txn, 1, 2);
      other.get_map("objects").remove(txn, "rec3");
      auto text = other.get_text("text");
      text.insert(txn, 0, "a text with some deleted words");
      text.remove(txn, 7, 5);
    }
    EXPECT_TRUE(doc.apply_update_v1(other.encode_state_as_update_v1(doc.state_vector())));
    {
      auto txn = doc.transact();
      doc.get_map("objects").set(txn, "rec0", Any(std::string("replaced")));
    }
    EXPECT_TRUE(other.apply_update_v1(doc.encode_state_as_update_v1(other.state_vector())));
  }
  Doc doc;
  Doc other;
};

TEST(Pack, ReadsAnswerAsTheUnpackedDocumentDid) {
  for (bool gc : {true, false}) {
    SCOPED_TRACE(gc ? "gc" : "no gc");
    Board b(gc);
    // Must run before pack(): the read types the order root, which doc knew only from other's
    // update, and that kind is checked after unpacking.
    const std::string before = seen(b.doc);
    const Bytes full = b.doc.encode_state_as_update_v1();
    const StateVector sv = b.doc.state_vector();
    StateVector ahead = sv;
    ahead.set(9, 4);
    StateVector lacks_one = sv;
    // Clock 0 asks for client 2's structs from the start while client 1 counts as known, so the
    // diff holds a part of the structs.
    lacks_one.set(2, 0);
    // The order counts: the loop below holds indexes 0 to 2 to equal bytes, but index 3,
    // lacks_one, just to an equal result.
    const std::vector<StateVector> peers = {StateVector(), sv, ahead, lacks_one};
    std::vector<Bytes> diffs;
    for (const auto& p : peers) diffs.push_back(b.doc.encode_state_as_update_v1(p));

    ASSERT_TRUE(b.doc.pack());
    EXPECT_TRUE(b.doc.packed());
    EXPECT_EQ(b.doc.state_vector(), sv);
    EXPECT_FALSE(b.doc.has_pending());
    EXPECT_TRUE(b.doc.is_complete());
    EXPECT_EQ(b.doc.encode_state_as_update_v1(), full);
    for (std::size_t k = 0; k < peers.size(); ++k) {
      SCOPED_TRACE(k);
      const Bytes diff = b.doc.encode_state_as_update_v1(peers[k]);
      // Where nothing needs a decode the bytes are the same; else the peer ends the same.
      if (k < 3) {
        EXPECT_EQ(diff, diffs[k]);
      }
      // A fresh document given a partial diff need not end like b.doc, so the yardstick is a
      // second one fed with the diff taken before packing.
      Doc peer(client(7, gc)), expected(client(8, gc));
      ASSERT_TRUE(peer.apply_update_v1(diff));
      ASSERT_TRUE(expected.apply_update_v1(diffs[k]));
      EXPECT_EQ(peer.state_vector(), expected.state_vector());
      EXPECT_EQ(seen(peer), seen(expected));
    }
    auto encoded = b.doc.encode_state_as_update_v1(sv.encode());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, diffs[1]);
    EXPECT_TRUE(b.doc.packed()) << "reads must not unpack";

    b.doc.unpack();
    EXPECT_FALSE(b.doc.packed());
    // The kinds are checked before seen() runs, because its as_map and as_array calls could set
    // them and hide a loss in unpack().
    EXPECT_EQ(b.doc.find_root("objects")->kind(), ycrdt::TypeKind::Map) << "roots keep their kinds";
    EXPECT_EQ(b.doc.find_root("order")->kind(), ycrdt::TypeKind::Array) << "as the read before packing typed it";
    EXPECT_EQ(seen(b.doc), before);
    EXPECT_EQ(b.doc.state_vector(), sv);
    EXPECT_EQ(b.doc.encode_state_as_update_v1(), full);
  }
}

TEST(Pack, UpdatesThatAddNothingKeepItPackedAndOthersUnpackSilently) {
  Board b(true);
  std::vector<Bytes> seen_updates;
  b.doc.observe_update_v1([&](std::span<const uint8_t> u, const Doc&) { seen_updates.emplace_back(u.begin(), u.end()); });
  const Bytes full = b.doc.encode_state_as_update_v1();
  ASSERT_TRUE(b.doc.pack());

  // Each adds nothing: the whole state again, what a peer that is in step sends, an old part.
  Doc early(client(5));
  ASSERT_TRUE(early.apply_update_v1(full));
  // Board left both replicas in step, so whatever other encodes is known here. {0, 0} is the
  // smallest v1 update: no structs and an empty delete set.
  const std::vector<Bytes> nothing = {full, b.other.encode_state_as_update_v1(b.doc.state_vector()), Bytes{0, 0},
                                      b.other.encode_state_as_update_v1(StateVector())};
  for (const Bytes& u : nothing) {
    ASSERT_TRUE(b.doc.apply_update_v1(u));
    EXPECT_TRUE(b.doc.packed());
  }
  EXPECT_TRUE(seen_updates.empty());

  // A deletion of something known is a change, though it adds no struct.
  Doc peer(client(3));
  ASSERT_TRUE(peer.apply_update_v1(full));
  std::vector<Bytes> peer_updates;
  peer.observe_update_v1([&](std::span<const uint8_t> u, const Doc&) { peer_updates.emplace_back(u.begin(), u.end()); });
  {
    auto txn = peer.transact();
    // rec5 still holds a text, while Board replaced rec0 and removed rec3. The removal turns
    // "words 5" into "ds 5" and leaves the peer's state vector as it was, so comparing state
    // vectors alone would miss this update.
    auto rec = std::get<ycrdt::SharedRef>(*peer.get_map("objects").get("rec5")).as_map();
    std::get<ycrdt::SharedRef>(*rec.get("text")).as_text().remove(txn, 0, 3);
  }
  ASSERT_EQ(peer_updates.size(), 1u);
  ASSERT_TRUE(b.doc.apply_update_v1(peer_updates[0]));
  EXPECT_FALSE(b.doc.packed());
  ASSERT_EQ(seen_updates.size(), 1u) << "the unpacking is not an update";
  EXPECT_EQ(seen(b.doc), seen(peer));

  // A malformed update while packed fails as it would unpacked, and changes nothing.
  ASSERT_TRUE(b.doc.pack());
  // These bytes announce five clients and one struct for the first of them, then end.
  EXPECT_FALSE(b.doc.apply_update_v1(Bytes{5, 1}));
  // seen() would be empty on a packed document, so this also shows that the failed update left the
  // document unpacked with its content whole.
  EXPECT_EQ(seen(b.doc), seen(peer));
}

TEST(Pack, LocalEditsUnpackAndKeepTheClientId) {
  Board b(true);
  const auto id = b.doc.client_id();
  ASSERT_TRUE(b.doc.pack());
  {
    auto txn = b.doc.transact();
    EXPECT_FALSE(b.doc.packed());
    b.doc.get_map("objects").set(txn, "fresh", Any(true));
  }
  // Later local structs continue this client's clock; a new id would add another client to the
  // state vector.
  EXPECT_EQ(b.doc.client_id(), id);
  ASSERT_TRUE(b.doc.pack());
  auto text = b.doc.get_text("text");  // a typed access gives a live handle
  EXPECT_FALSE(b.doc.packed());
  EXPECT_EQ(text.to_string(), "a text some deleted words");
  EXPECT_EQ(b.doc.client_id(), id);

  ASSERT_TRUE(b.other.apply_update_v1(b.doc.encode_state_as_update_v1(b.other.state_vector())));
  EXPECT_EQ(seen(b.other), seen(b.doc));
}

TEST(Pack, APackedDocumentKeepsItsIdentityAndObservers) {
  for (const bool given_guid : {false, true}) {
    SCOPED_TRACE(given_guid);
    Doc d(DocOptions{.client_id = 7, .gc = false, .guid = given_guid ? "board-guid" : ""});
    const std::string guid = d.guid();
    int kept = 0, removed = 0, added = 0;
    d.observe_update_v1([&](std::span<const uint8_t>, const Doc&) { ++kept; });
    const auto gone = d.observe_update_v1([&](std::span<const uint8_t>, const Doc&) { ++removed; });
    {
      auto txn = d.transact();
      d.get_map("objects").set(txn, "note", Any(std::string("one")));
    }
    ASSERT_TRUE(d.pack());
    EXPECT_EQ(d.client_id(), 7u);
    EXPECT_EQ(d.guid(), guid);
    EXPECT_FALSE(d.gc_enabled());
    EXPECT_FALSE(d.has_pending());
    EXPECT_TRUE(d.is_complete());
    // Even a root that was just written is not found while packed, and unlike a typed access this
    // lookup does not unpack.
    EXPECT_FALSE(d.find_root("objects"));
    // Observers added and removed while packed count from the next change.
    d.unobserve_update_v1(gone);
    const auto fresh = d.observe_update_v1([&](std::span<const uint8_t>, const Doc&) { ++added; });
    EXPECT_TRUE(d.packed());
    {
      auto txn = d.transact();
      d.get_map("objects").set(txn, "note", Any(std::string("two")));
    }
    // kept sees both edits, removed was taken off after the first, and added came before the
    // second. Packing or unpacking that notified observers would raise these counts.
    EXPECT_EQ(std::make_tuple(kept, removed, added), std::make_tuple(2, 1, 1));
    EXPECT_EQ(d.client_id(), 7u);
    EXPECT_EQ(d.guid(), guid);
    EXPECT_FALSE(d.gc_enabled());
    // Ids go on from where they were: no observer id is handed out twice.
    EXPECT_NE(d.observe_update_v1([](std::span<const uint8_t>, const Doc&) {}), fresh);
    EXPECT_EQ(std::get<Any>(*d.get_map("objects").get("note")), Any(std::string("two")));
  }
}

TEST(Pack, IsRefusedInATransactionAndWithPendingStructs) {
  Board b(true);
  {
    auto txn = b.doc.transact();
    EXPECT_FALSE(b.doc.pack());
  }
  Doc c(client(4));
  // Client 2's later structs without their start: they wait.
  Doc later(client(2));
  // later has client id 2 and loads that client's structs first, so its next insert goes on from
  // their clock instead of starting at 0.
  ASSERT_TRUE(later.apply_update_v1(b.other.encode_state_as_update_v1()));
  // Taken before the insert, so that the update for c holds the new structs without the ones they
  // follow.
  const auto sv = later.state_vector();
  {
    auto txn = later.transact();
    later.get_text("text").insert(txn, 0, "more ");
  }
  // Succeeds although the structs cannot be integrated yet: they are kept as pending.
  ASSERT_TRUE(c.apply_update_v1(later.encode_state_as_update_v1(sv)));
  ASSERT_TRUE(c.has_pending());
  EXPECT_FALSE(c.pack());
  EXPECT_FALSE(c.packed());
}

// Two replicas take the same updates from three writers; one of them packs at random moments.
TEST(Pack, APackedReplicaFollowsAnUnpackedOne) {
  for (bool gc : {true, false}) {
    SCOPED_TRACE(gc ? "gc" : "no gc");
    // Fixed seeds make a failing run repeatable; adding or dropping an rng() draw changes the
    // choices after it.
    std::mt19937 rng(gc ? 7 : 11);
    std::vector<std::unique_ptr<Doc>> writers;
    for (ycrdt::ClientId id = 1; id <= 3; ++id) writers.push_back(std::make_unique<Doc>(client(id, gc)));
    Doc plain(client(20, gc)), packed(client(21, gc));
    int packs = 0;
    for (int step = 0; step < 400; ++step) {
      Doc& w = *writers[rng() % writers.size()];
      {
        auto txn = w.transact();
        auto objects = w.get_map("objects");
        auto order = w.get_array("order");
        auto text = w.get_text("text");
        const std::string key = "k" + std::to_string(rng() % 12);
        switch (rng() % 6) {
          case 0: objects.set(txn, key, Any(static_cast<double>(step))); break;
          case 1: objects.remove(txn, key); break;
          // The bound is size + 1, so an insert at the end can happen and an empty list gives
          // index 0 instead of a modulo by zero.
          case 2: order.insert(txn, rng() % (order.size() + 1), {Any(static_cast<double>(step))}); break;
          case 3:
            if (order.size() > 0) order.remove(txn, rng() % order.size(), 1);
            break;
          case 4: text.insert(txn, rng() % (text.length() + 1), "ab"); break;
          default:
            // Two characters go, so the start is at most length - 2: with length 5 it is 0 to 3.
            // Length 1 would make the modulo divide by zero.
            if (text.length() > 1) text.remove(txn, rng() % (text.length() - 1), 2);
        }
      }
      // Writers meet now and then, so their structs interleave.
      if (rng() % 4 == 0) {
        Doc& a = *writers[rng() % writers.size()];
        Doc& c = *writers[rng() % writers.size()];
        ASSERT_TRUE(c.apply_update_v1(a.encode_state_as_update_v1(c.state_vector())));
      }
      // Each replica takes what it lacks of this writer, the packed one through its packed diff too.
      const Bytes u = w.encode_state_as_update_v1(plain.state_vector());
      ASSERT_TRUE(plain.apply_update_v1(u));
      // The diff is made against packed's own state vector, read whether it is packed or not. News
      // unpacks the replica, so it can be packed again in later steps.
      ASSERT_TRUE(packed.apply_update_v1(w.encode_state_as_update_v1(packed.state_vector())));
      if (rng() % 3 == 0) packs += packed.pack() ? 1 : 0;
      if (rng() % 5 == 0) {
        Doc peer(client(30 + step % 5, gc));
        ASSERT_TRUE(peer.apply_update_v1(packed.encode_state_as_update_v1()));
        EXPECT_EQ(peer.state_vector(), plain.state_vector()) << "step " << step;
      }
    }
    // About a third of the 400 steps, some 133, try to pack, so the bound leaves slack and fails
    // if pack() is mostly refused.
    EXPECT_GT(packs, 50);
    EXPECT_EQ(packed.state_vector(), plain.state_vector());
    // The last step may have left the replica packed, and seen() finds no roots there.
    packed.unpack();
    EXPECT_EQ(seen(packed), seen(plain));
    EXPECT_EQ(packed.client_id(), 21u);
  }
}

}  // namespace
