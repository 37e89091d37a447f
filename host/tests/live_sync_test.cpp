/*
 * Feeds raw message bytes straight into the sync layer, with no socket, and compares the replies,
 * the room's document and its awareness table. Small builders make the bytes; a DocLock plays the
 * room and an AnnouncedClients object plays one connection, so two of them on one room act as two
 * peers competing for an awareness id. Calls run directly on the test's thread, except the
 * awareness withdrawal, a coroutine that needs an io_context to run it. The last two tests use no
 * room: they check how an upgrade request yields a room name and how a close frame is laid out.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include <chrono>

#include <string>
#include <vector>

#include <ycrdt/sync.hpp>

#include "sync/websocket.hpp"
#include "sync/y_sync.hpp"

namespace tavrin_host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A payload has no outer count or separator between its messages, so joining encoded messages byte
// for byte gives one payload that holds them in order.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The update is the full state of a throwaway doc, so a receiver can merge it without holding
// anything beforehand.
Bytes object_update(const std::string& key, const std::string& value) {
  ycrdt::Doc doc;
  {
    auto txn = doc.transact();
    doc.get_map("objects").set(txn, key, ycrdt::Any(value));
  }
  return doc.encode_state_as_update_v1();
}

// Builds a message with a single entry. The clock decides whether a receiver takes the state, so
// the tests choose it by hand to make an entry newer, equal or older.
Bytes awareness(std::uint64_t client, std::uint32_t clock, const std::string& state) {
  return ycrdt::encode_awareness_message(
      ycrdt::encode_awareness_update(std::vector<ycrdt::AwarenessEntry>{{client, clock, state}}));
}

struct PayloadCase {
  const char* what;
  Bytes payload;
  // When true, the call must return no value and the replies are not looked at, which is why such
  // rows leave them empty.
  bool fails;
  std::vector<Bytes> replies;  // exact bytes; empty vector entry = "any sync step 2"
};

TEST(HandlePayload, TableOfMessages) {
  // The first byte is the message type and, for type 0, the second is the sync sub-type; the rows
  // for type 7 and sub-type 3 vary just those bytes.
  const Bytes step1_empty{0, 0, 1, 0};
  const Bytes step2_empty_doc{0, 1, 2, 0, 0};
  const Bytes query{3};
  const Bytes no_states{1, 1, 0};
  // A message cut short at the end is no failure: what came before it is still answered. A
  // complete message of an unknown type fails the whole payload, and the replies gathered so far
  // are not returned. Types are varuints with seven bits per byte, low group first, so 0x80 0x02
  // reads as 0 + 2 * 128 = 256.
  const std::vector<PayloadCase> cases = {
      {"empty message", {}, false, {}},
      {"sync step 1 of an empty doc", step1_empty, false, {step2_empty_doc}},
      {"sync step 1 then complete type 7", cat({step1_empty, {7, 0}}), true, {}},
      {"sync step 1 then cut-short type 7", cat({step1_empty, {7}}), false, {step2_empty_doc}},
      {"sync step 1 then cut-short varbuf", cat({step1_empty, {0, 2, 9, 1, 2}}), false, {step2_empty_doc}},
      {"sync step 1 then query awareness", cat({step1_empty, query}), false, {step2_empty_doc, no_states}},
      {"repeated sync step 1, answered once", cat({step1_empty, step1_empty, step1_empty}), false, {step2_empty_doc}},
      {"repeated queries around a sync step 1, each kind answered once, in the place of its first",
       cat({query, step1_empty, query, query, step1_empty}), false, {no_states, step2_empty_doc}},
      {"repeated sync step 1 then a failure", cat({step1_empty, step1_empty, {7, 0}}), true, {}},
      {"query awareness with no states", query, false, {no_states}},
      {"auth granted", {2, 1}, false, {}},
      {"auth granted by any non-zero value", {2, 5, 3}, false, {no_states}},
      {"auth denied", {2, 0, 2, 'n', 'o'}, true, {}},
      {"auth denied, cut-short reason", {2, 0, 5, 'n'}, false, {}},
      {"sync sub-type 3", {0, 3, 0}, true, {}},
      {"type above 255", {0x80, 0x02, 0}, true, {}},
      {"over-long varuint", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, {}},
      {"undecodable update", {0, 2, 3, 0xff, 0xff, 0xff}, true, {}},
  };
  for (const auto& c : cases) {
    // A fresh room and peer for each row, so that no document content or awareness state carries
    // over to the next.
    DocLock room;
    y_sync::AnnouncedClients peer;
    auto r = y_sync::handle_payload_locked(room, peer, c.payload);
    ASSERT_EQ(!r.has_value(), c.fails) << c.what;
    if (!r) continue;
    // This has to stop the test on a mismatch, because the loop below indexes r by the expected
    // count.
    ASSERT_EQ(r->size(), c.replies.size()) << c.what;
    for (std::size_t i = 0; i < c.replies.size(); ++i) EXPECT_EQ(*(*r)[i], c.replies[i]) << c.what << " reply " << i;
  }
}

TEST(HandlePayload, UpdatesApplyAndFailuresKeepEarlierEffects) {
  DocLock room;
  y_sync::AnnouncedClients peer;
  std::vector<Bytes> broadcast;
  // The span only borrows the update's bytes, so they are copied for the check made after the call
  // has returned.
  room.doc.observe_update_v1([&](std::span<const std::uint8_t> u, const ycrdt::Doc&) { broadcast.emplace_back(u.begin(), u.end()); });
  auto r = y_sync::handle_payload_locked(room, peer, cat({ycrdt::encode_update_message(object_update("a", "1")), {7, 0}}));
  EXPECT_FALSE(r);
  EXPECT_EQ(broadcast.size(), 1u) << "the update before the failing message stays applied";
  const Bytes step1{0, 0, 1, 0};
  auto again = y_sync::handle_payload_locked(room, peer, step1);
  ASSERT_TRUE(again);
  ycrdt::Doc copy;
  // Skips the message type, the sub-type and the buffer length to reach the bare update. The
  // length takes one byte because this update is shorter than 128 bytes.
  ASSERT_TRUE(copy.apply_update_v1(std::span((*again)[0]->data() + 3, (*again)[0]->size() - 3)));
}

// The update of a sync step 2 reply.
std::span<const std::uint8_t> step2_update(const EncodedMessage& reply) {
  // The result is a view that owns nothing, so the caller keeps the reply alive while reading it.
  ycrdt::MessageReader reader(*reply);
  auto next = reader.next();
  EXPECT_TRUE(next && *next);
  return std::get<ycrdt::SyncStep2Message>(**next).update;
}

TEST(HandlePayload, RepeatedSyncStep1ShareOneAnswerHoldingWhatEachLacks) {
  DocLock room;
  y_sync::AnnouncedClients peer;
  ycrdt::Doc a(ycrdt::DocOptions{11, true, ""});
  ycrdt::Doc b(ycrdt::DocOptions{22, true, ""});
  {
    auto txn = a.transact();
    a.get_map("objects").set(txn, "a", ycrdt::Any(std::string("from a")));
  }
  {
    auto txn = b.transact();
    b.get_map("objects").set(txn, "b", ycrdt::Any(std::string("from b")));
  }
  // The room now holds both parts while a and b each know one, so their state vectors differ and
  // ask for different gaps.
  ASSERT_TRUE(room.doc.apply_update_v1(a.encode_state_as_update_v1()));
  ASSERT_TRUE(room.doc.apply_update_v1(b.encode_state_as_update_v1()));
  const auto step1 = [](const ycrdt::Doc& d) { return ycrdt::encode_sync_step1(d.state_vector()); };
  // Each knows its own part; an update that comes after the requests is part of the answer too.
  auto r = y_sync::handle_payload_locked(room, peer,
                                         cat({step1(a), step1(b), ycrdt::encode_update_message(object_update("c", "late"))}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // The one answer must carry "b" and "c" for a, and "a" and "c" for b. Merging content a doc
  // already has changes nothing, so both can apply the same bytes.
  for (ycrdt::Doc* d : {&a, &b}) {
    ASSERT_TRUE(d->apply_update_v1(step2_update((*r)[0])));
    EXPECT_EQ(d->get_map("objects").to_json(), room.doc.get_map("objects").to_json());
  }
}

TEST(PeerAwareness, OwnershipFollowsTheLastAdvance) {
  DocLock room;
  y_sync::AnnouncedClients a;
  y_sync::AnnouncedClients b;
  ASSERT_TRUE(y_sync::handle_payload_locked(room, a, awareness(7, 1, R"({"u":1})")));
  // b re-sends a's state unchanged: it learns of the id, but does not own it.
  ASSERT_TRUE(y_sync::handle_payload_locked(room, b, awareness(7, 1, R"({"u":1})")));
  ASSERT_TRUE(y_sync::handle_payload_locked(room, b, awareness(8, 3, R"({"u":2})")));
  // The ids of a peer count what it has announced, owned or not: b lists 7 and 8 but owns just 8
  // here.
  EXPECT_EQ(b.ids.size(), 2u);
  // The map holds pointers to the peers' AnnouncedClients, so a peer must withdraw its entries
  // before it is destroyed while the room lives on.
  EXPECT_EQ(room.awareness_owners.at(7), &a);
  EXPECT_EQ(room.awareness_owners.at(8), &b);
  // A newer clock from b takes 7 over.
  ASSERT_TRUE(y_sync::handle_payload_locked(room, b, awareness(7, 2, R"({"u":1})")));
  EXPECT_EQ(room.awareness_owners.at(7), &b);
  // An older clock changes nothing.
  ASSERT_TRUE(y_sync::handle_payload_locked(room, a, awareness(7, 1, R"({"u":9})")));
  // The room already holds clock 2 for id 7, so clock 1 from a moves neither the owner nor the
  // state.
  EXPECT_EQ(room.awareness_owners.at(7), &b);
  EXPECT_EQ(*room.awareness.state(7), R"({"u":1})");
}

// The flag is needed because a detached coroutine reports its end to nobody. All parameters are
// references, so the room, peer and flag must outlive the run of the io_context.
boost::asio::awaitable<void> withdraw_then_mark(DocLock& room, y_sync::AnnouncedClients& peer, bool& done) {
  co_await y_sync::withdraw_peer_awareness(room, peer);
  done = true;
}

TEST(PeerAwareness, BoundedIdsAndTheOwnersWithdrawal) {
  DocLock room;
  y_sync::AnnouncedClients a;
  y_sync::AnnouncedClients b;
  // Announced from the highest id down, so that each one lands before the ones kept so far.
  for (std::uint64_t id = y_sync::kMaxPeerClients; id >= 1; --id) {
    ASSERT_TRUE(y_sync::handle_payload_locked(room, a, awareness(id, 1, "{}"))) << id;
  }
  ASSERT_EQ(a.ids.size(), y_sync::kMaxPeerClients);
  // At the bound a new id is ignored, and an id already announced still advances.
  ASSERT_TRUE(y_sync::handle_payload_locked(room, a, awareness(y_sync::kMaxPeerClients + 1, 1, R"({"new":1})")));
  // The refused id is not an error: the call succeeds, but no state is stored for it.
  EXPECT_EQ(room.awareness.state_count(), y_sync::kMaxPeerClients);
  ASSERT_TRUE(y_sync::handle_payload_locked(room, a, awareness(1, 2, R"({"u":2})")));
  EXPECT_EQ(*room.awareness.state(1), R"({"u":2})");
  EXPECT_EQ(a.ids.size(), y_sync::kMaxPeerClients);
  // b takes 5 over; a's end removes what a still owns, and only that.
  ASSERT_TRUE(y_sync::handle_payload_locked(room, b, awareness(5, 2, R"({"b":1})")));
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(io, withdraw_then_mark(room, a, done), boost::asio::detached);
  // Returns as soon as the coroutine is done and no work is left; the ten seconds only bound a
  // hang.
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(done) << "the withdrawal did not finish within 10 s";
  EXPECT_EQ(room.awareness.state_count(), 1u);
  EXPECT_EQ(*room.awareness.state(5), R"({"b":1})");
  EXPECT_EQ(room.awareness_owners.size(), 1u);
  EXPECT_EQ(room.awareness_owners.at(5), &b);
}

TEST(SyncStart, OpeningMessages) {
  DocLock room;
  auto empty = y_sync::sync_start_messages(room);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(*empty[0], (Bytes{0, 0, 1, 0}));
  y_sync::AnnouncedClients peer;
  ASSERT_TRUE(y_sync::handle_payload_locked(room, peer, awareness(1, 1, "{}")));
  ASSERT_TRUE(y_sync::handle_payload_locked(room, peer, awareness(2, 1, "{}")));
  auto two = y_sync::sync_start_messages(room);
  // Two clients with a state still give two messages in total: sync step 1, then one awareness
  // message that covers them both.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ((*two[1])[0], 1);
}

TEST(RoomNameFromPath, PathsAndGate) {
  struct Case {
    const char* target;
    const char* origin;
    // No value means the origin was refused, which differs from the empty name that "/" yields.
    std::optional<std::string> name;
  };
  // Leading slashes are dropped and the text is cut at the question mark, but percent escapes stay
  // as sent: %3A does not become a colon.
  const std::vector<Case> cases = {
      {"/office:abc/index", nullptr, "office:abc/index"},
      {"///office:abc/index?x=1", nullptr, "office:abc/index"},
      {"/office%3Aabc/index", nullptr, "office%3Aabc/index"},
      {"/", nullptr, ""},
      {"", nullptr, ""},
      {"/office:abc/index", "http://localhost:3000", "office:abc/index"},
      {"/office:abc/index", "http://evil.example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    websocket::UpgradeRequest req;
    req.target(c.target);
    req.set(boost::beast::http::field::host, "127.0.0.1:8080");
    // A null origin leaves the header out altogether, and such a request is let through.
    if (c.origin) req.set(boost::beast::http::field::origin, c.origin);
    EXPECT_EQ(websocket::room_name_from_path(req), c.name) << c.target << " " << (c.origin ? c.origin : "");
  }
}

TEST(CloseFrame, CodeAndReason) {
  const std::string frame = websocket::close_frame(4401, "office-closed");
  // 0x88 is a final frame with the close opcode. The length 0x0f is 15: two bytes of code plus 13
  // of reason. The code follows high byte first: 0x11 * 256 + 0x31 = 4401.
  const std::string expected = std::string("\x88\x0f\x11\x31", 4) + "office-closed";
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(websocket::close_frame(4500, "board-open-failed").substr(0, 4), std::string("\x88\x13\x11\x94", 4));
}

}  // namespace
}  // namespace tavrin_host
