/*
 * Checks the sync and awareness messages against literal bytes in both directions, then the reply
 * helpers on real documents. Encoders are compared with expected byte strings, while walk() drives
 * a MessageReader through a payload and sums it up as short names plus the way it ended. The
 * document tests chain the two: a reader parses a sync step 1, the reply is built from a Doc, and
 * a second reader parses that reply for another Doc to apply. Update and custom payloads are views
 * into the bytes being read, so those bytes have to outlive the messages.
 */
#include "ycrdt/sync.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ycrdt {
namespace {

using Bytes = std::vector<uint8_t>;

// std::span has no equality operator, so a payload is copied before it is compared.
Bytes span_bytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

StateVector sv_of(std::initializer_list<std::pair<uint64_t, uint64_t>> entries) {
  StateVector sv;
  for (auto [c, k] : entries) sv.set(c, k);
  return sv;
}

// A sync message is its type 0, the step, the byte count of the payload, then the payload. For
// clients 1 and 300 the count 6 covers: 2 entries, 1 at clock 2, and 300 (0xAC 0x02 as a varuint)
// at clock 5. In the masking case, bit 53 is dropped and the id left is 7.
TEST(SyncEncoding, MessagesHaveTheirWireBytes) {
  const Bytes empty_update = {0, 0};
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {"sync step 1, empty state vector", encode_sync_step1(StateVector{}), {0, 0, 1, 0}},
      {"sync step 1", encode_sync_step1(sv_of({{1, 2}, {300, 5}})), {0, 0, 6, 2, 1, 2, 0xAC, 0x02, 5}},
      {"sync step 1 masks client ids to 53 bits", encode_sync_step1(sv_of({{(uint64_t{1} << 53) | 7, 1}})),
       {0, 0, 3, 1, 7, 1}},
      {"sync step 2", encode_sync_step2(empty_update), {0, 1, 2, 0, 0}},
      {"update", encode_update_message(empty_update), {0, 2, 2, 0, 0}},
      {"awareness", encode_awareness_message(Bytes{0}), {1, 1, 0}},
      {"auth granted", encode_auth_granted(), {2, 1}},
      {"auth denied", encode_auth_denied("no"), {2, 0, 2, 'n', 'o'}},
      {"query awareness", encode_query_awareness(), {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Outgoing messages are shared by many peers; each is built in one buffer reserved up front.
  EXPECT_GE(encode_sync_step1(StateVector{}).capacity(), 1024u);
  EXPECT_GE(encode_update_message(empty_update).capacity(), 1024u);
  EXPECT_GE(encode_query_awareness().capacity(), 1024u);
  // A byte count of 128 and more takes two bytes.
  const Bytes big(200, 7);
  const Bytes msg = encode_update_message(big);
  // One byte of type, one of step, two of length and 200 of payload. 200 is written low seven bits
  // first: 0x48 with the continuation bit is 0xC8, then 0x01.
  ASSERT_EQ(msg.size(), 204u);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 4), Bytes({0, 2, 0xC8, 0x01}));
}

// What a payload reads as: the messages in order (by a short name), then how the walk ended.
struct Walk {
  std::vector<std::string> messages;
  std::string end;  // "done", "cut short" or the error code name
};

// Gives one string per message so that whole walks compare as lists. State vector entries each end
// in a comma, as in "step1{5:2,}". The last branch takes whatever the ones before it do not name,
// so a new message type needs its own branch above it.
std::string name_of(const Message& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SyncStep1Message>) {
          std::string s = "step1{";
          for (auto [c, k] : v.state_vector.entries()) s += std::to_string(c) + ":" + std::to_string(k) + ",";
          return s + "}";
        } else if constexpr (std::is_same_v<T, SyncStep2Message>) {
          return "step2/" + std::to_string(v.update.size());
        } else if constexpr (std::is_same_v<T, UpdateMessage>) {
          return "update/" + std::to_string(v.update.size());
        } else if constexpr (std::is_same_v<T, AwarenessMessage>) {
          return "awareness/" + std::to_string(v.update.entries.size());
        } else if constexpr (std::is_same_v<T, AuthMessage>) {
          return v.granted ? std::string("granted") : "denied:" + v.reason;
        } else if constexpr (std::is_same_v<T, QueryAwarenessMessage>) {
          return "query";
        } else {
          return "custom" + std::to_string(v.type) + "/" + std::to_string(v.payload.size());
        }
      },
      m);
}

// There is no default case, so a compiler can warn when a new error code is not named here.
std::string errc_name(MessageErrc e) {
  switch (e) {
    case MessageErrc::bad_type: return "bad_type";
    case MessageErrc::bad_sync_step: return "bad_sync_step";
    case MessageErrc::bad_auth: return "bad_auth";
    case MessageErrc::bad_length: return "bad_length";
    case MessageErrc::bad_state_vector: return "bad_state_vector";
    case MessageErrc::bad_awareness_update: return "bad_awareness_update";
  }
  return "?";
}

// next() has three outcomes, tested in this order: an error, a value without a message at the end
// of the payload, and a message. m has to be checked before *m is read. cut_short() is asked at
// the end, since a cut-off message ends the walk like a complete payload does. Messages read
// before an error stay in the result.
Walk walk(const Bytes& payload) {
  Walk w;
  MessageReader reader(payload);
  for (;;) {
    auto m = reader.next();
    if (!m) {
      w.end = errc_name(m.error().code);
      return w;
    }
    if (!*m) {
      w.end = reader.cut_short() ? "cut short" : "done";
      return w;
    }
    w.messages.push_back(name_of(**m));
  }
}

TEST(MessageReader, WalksPayloads) {
  using S = std::vector<std::string>;
  struct Case {
    const char* name;
    Bytes payload;
    S messages;
    std::string end;
  };
  // Ten varuint bytes: nine carry 63 bits and the tenth carries the last one.
  const Bytes u64max = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // The payload length 12 is one byte of entry count, ten of client id and one of clock.
  Bytes sv64 = {0, 0, 12, 1};
  sv64.insert(sv64.end(), u64max.begin(), u64max.end());
  sv64.push_back(3);
  // Several cases sit on a limit. A type of 255 (0xFF 0x01) is a custom message and 256 (0x80
  // 0x02) is an error. A length ending in 0x0F is the largest 32-bit number, so it is merely past
  // the end, while 0x1F goes over. The clocks ending in 0x10 are 16 * 2^28 = 2^32, one too many.
  // Step 3 fails even with no length after it, so the step is judged first. In {0, 0, 2, 1, 5, 3}
  // the payload is {1, 5}; the 3 behind it must not be taken as the missing clock.
  const std::vector<Case> cases = {
      {"empty payload", {}, {}, "done"},
      {"sync step 1 with the empty state vector", {0, 0, 1, 0}, {"step1{}"}, "done"},
      {"sync step 1", {0, 0, 3, 1, 5, 2}, {"step1{5:2,}"}, "done"},
      {"state vector clients take 64 bits", sv64, {"step1{18446744073709551615:3,}"}, "done"},
      {"sync step 2 and update", {0, 1, 2, 0, 0, 0, 2, 2, 0, 0}, {"step2/2", "update/2"}, "done"},
      {"update then query awareness", {0, 2, 2, 0, 0, 3}, {"update/2", "query"}, "done"},
      {"sync step 1 then query awareness", {0, 0, 1, 0, 3}, {"step1{}", "query"}, "done"},
      {"awareness", {1, 5, 1, 9, 1, 1, 'x'}, {"awareness/1"}, "done"},
      {"auth granted", {2, 1}, {"granted"}, "done"},
      {"auth granted by any value but 0", {2, 0xFF, 0x01, 3}, {"granted", "query"}, "done"},
      {"auth denied with a reason", {2, 0, 3, 'b', 'a', 'd'}, {"denied:bad"}, "done"},
      {"auth denied with an empty reason", {2, 0, 0}, {"denied:"}, "done"},
      {"complete custom message", {0, 0, 1, 0, 7, 0}, {"step1{}", "custom7/0"}, "done"},
      {"custom message type 255", {0xFF, 0x01, 1, 9}, {"custom255/1"}, "done"},
      // Cut short: the message is dropped, what came before stands.
      {"custom message cut short", {0, 0, 1, 0, 7}, {"step1{}"}, "cut short"},
      {"type varuint cut short", {3, 0x80}, {"query"}, "cut short"},
      {"sync with no step", {0}, {}, "cut short"},
      {"sync step with no length", {0, 1}, {}, "cut short"},
      {"sync payload past the end", {0, 2, 5, 0, 0}, {}, "cut short"},
      {"awareness payload past the end", {1, 5, 1, 1}, {}, "cut short"},
      {"auth with no value", {3, 2}, {"query"}, "cut short"},
      {"auth denied with no reason", {2, 0}, {}, "cut short"},
      {"byte count as large as 32 bits holds", {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {}, "cut short"},
      // Malformed: an error, after the messages before it.
      {"message type 256", {3, 0x80, 0x02}, {"query"}, "bad_type"},
      {"over-long message type", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {}, "bad_type"},
      {"sync step 3", {0, 3, 0}, {}, "bad_sync_step"},
      {"sync step 3 before its payload", {0, 3}, {}, "bad_sync_step"},
      {"sync step 256", {0, 0x80, 0x02, 0}, {}, "bad_sync_step"},
      {"auth value 256", {2, 0x80, 0x02}, {}, "bad_auth"},
      {"byte count over 32 bits", {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, {}, "bad_length"},
      // A count inside a payload that runs past the payload's end is a message cut short too.
      {"state vector entries past its payload", {0, 0, 2, 1, 5, 3}, {}, "cut short"},
      {"state vector with a huge count", {0, 0, 4, 0xFF, 0xFF, 0xFF, 0x7A, 3}, {}, "cut short"},
      {"awareness entries past its payload", {0, 2, 2, 0, 0, 1, 2, 1, 1, 3}, {"update/2"}, "cut short"},
      {"state vector clock over 32 bits", {0, 0, 7, 1, 5, 0x80, 0x80, 0x80, 0x80, 0x10}, {}, "bad_state_vector"},
      {"awareness clock over 32 bits", {1, 8, 1, 5, 0x80, 0x80, 0x80, 0x80, 0x10, 0}, {}, "bad_awareness_update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.payload);
    EXPECT_EQ(w.messages, c.messages);
    EXPECT_EQ(w.end, c.end);
  }
}

TEST(MessageReader, PayloadSpansPointIntoTheInput) {
  const Bytes payload = {0, 2, 3, 9, 8, 7, 9, 1, 4};
  MessageReader reader(payload);
  auto m = reader.next();
  ASSERT_TRUE(m && *m);
  // This reference points into m, so it must not be used once m takes the next message.
  const auto& u = std::get<UpdateMessage>(**m);
  // Type, step and length take one byte each, so the payload starts at index 3.
  EXPECT_EQ(u.update.data(), payload.data() + 3);
  EXPECT_EQ(span_bytes(u.update), Bytes({9, 8, 7}));
  m = reader.next();
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(span_bytes(std::get<CustomMessage>(**m).payload), Bytes({4}));
  EXPECT_EQ(reader.offset(), payload.size());
  m = reader.next();
  ASSERT_TRUE(m && !*m);
  EXPECT_FALSE(reader.cut_short());
}

TEST(MessageReader, ErrorNamesTheOffsetOfTheFailingMessage) {
  const Bytes payload = {3, 3, 0, 9};
  MessageReader reader(payload);
  ASSERT_TRUE(reader.next().value().has_value());
  ASSERT_TRUE(reader.next().value().has_value());
  auto m = reader.next();
  ASSERT_FALSE(m.has_value());
  // The two query messages take bytes 0 and 1. The offset is that of the failing message's type
  // byte, not of the bad step 9 at byte 3.
  EXPECT_EQ(m.error().offset, 2u);
  EXPECT_EQ(m.error().text(), "unknown sync step in the message at byte 2");
}

// The relay a host builds on the awareness observer: every change goes out as one awareness
// message with the stored entries of the changed clients.
TEST(AwarenessRelay, ChangesGoOutWithTheStoredEntries) {
  Awareness awareness;
  std::vector<Bytes> sent;
  awareness.observe([&](const Awareness& a, const AwarenessChange& c) {
    // The ids are joined as added, updated, removed, and the second call below has both a stale
    // and a new client; just the changed one reaches this list.
    std::vector<uint64_t> ids = c.added;
    ids.insert(ids.end(), c.updated.begin(), c.updated.end());
    ids.insert(ids.end(), c.removed.begin(), c.removed.end());
    auto update = a.encode(ids);
    // A fatal assertion returns from this lambda alone, which is why the lambda returns void, and
    // the test itself goes on.
    ASSERT_TRUE(update.has_value()) << update.error().text();
    sent.push_back(encode_awareness_message(*update));
  });
  awareness.apply(AwarenessUpdate{{{5, 2, "s"}}});
  // An older entry for 5 is not relayed; 6 is new.
  awareness.apply(AwarenessUpdate{{{5, 1, "old"}, {6, 0, "t"}}});
  // A renewal: same state, newer clock.
  awareness.apply(AwarenessUpdate{{{6, 1, "t"}}});
  // Nothing taken: nothing sent.
  awareness.apply(AwarenessUpdate{{{6, 1, "other"}}});
  // The peer that announced 5 and 6 goes away: one message for both, null at the clocks raised by one.
  const std::vector<uint64_t> announced = {5, 6};
  awareness.remove_states(announced);
  // Five calls give four messages, because the entry for 6 at an equal clock is not taken. In the
  // first, 5 is the length, then come one entry, client 5, clock 2 and a state of one byte. In the
  // last, the clocks go from 2 to 3 and from 1 to 2, and the length is 1 + 2 * 7 = 15.
  const std::vector<Bytes> want = {
      {1, 5, 1, 5, 2, 1, 's'},
      {1, 5, 1, 6, 0, 1, 't'},
      {1, 5, 1, 6, 1, 1, 't'},
      {1, 15, 2, 5, 3, 4, 'n', 'u', 'l', 'l', 6, 2, 4, 'n', 'u', 'l', 'l'},
  };
  EXPECT_EQ(sent, want);
}

class SyncWithDoc : public ::testing::Test {
 protected:
  static Doc make_doc(uint64_t client) { return Doc(DocOptions{client, true, ""}); }
};

TEST_F(SyncWithDoc, StartMessagesAreSyncStep1ThenAwarenessWhenAnyStateExists) {
  Doc doc = make_doc(1);
  Awareness awareness;
  auto msgs = sync_start_messages(doc, awareness);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], Bytes({0, 0, 1, 0}));

  {
    auto txn = doc.transact();
    doc.get_text("text").insert(txn, 0, "hello");
  }
  // Client 12's state is null, meaning it is gone, so the start message below lists two entries
  // and leaves it out.
  awareness.apply(AwarenessUpdate{{{10, 1, "a"}, {11, 2, "b"}, {12, 3, "null"}}});
  msgs = sync_start_messages(doc, awareness);
  ASSERT_EQ(msgs.size(), 2u);
  // One client, id 1, at clock 5: the five characters of "hello" count as five clocks.
  EXPECT_EQ(msgs[0], Bytes({0, 0, 3, 1, 1, 5}));
  EXPECT_EQ(msgs[1], Bytes({1, 9, 2, 10, 1, 1, 'a', 11, 2, 1, 'b'}));
}

TEST_F(SyncWithDoc, SyncStep2ReplyCarriesWhatThePeerLacks) {
  Doc doc = make_doc(1);
  {
    auto txn = doc.transact();
    doc.get_text("text").insert(txn, 0, "hello");
  }
  // The peer with the empty state vector gets the whole document.
  const Bytes step1 = {0, 0, 1, 0};
  MessageReader reader(step1);
  auto m = reader.next();
  ASSERT_TRUE(m && *m);
  const Bytes reply = sync_step2_reply(doc, std::get<SyncStep1Message>(**m).state_vector);
  MessageReader back(reply);
  // The update in step2 points into reply, which has to stay alive until the peer has applied it.
  auto step2 = back.next();
  ASSERT_TRUE(step2 && *step2);
  Doc peer = make_doc(2);
  ASSERT_TRUE(peer.apply_update_v1(std::get<SyncStep2Message>(**step2).update).has_value());
  EXPECT_EQ(peer.get_text("text").to_string(), "hello");

  // A peer that has everything gets the empty update.
  EXPECT_EQ(sync_step2_reply(doc, doc.state_vector()), Bytes({0, 1, 2, 0, 0}));
}

TEST_F(SyncWithDoc, QueryAwarenessReplyWithNoStateIsOneZeroByte) {
  Awareness awareness;
  EXPECT_EQ(query_awareness_reply(awareness), Bytes({1, 1, 0}));
  awareness.apply(AwarenessUpdate{{{3, 1, "s"}}});
  // The removed client is left out of a query reply, whereas encoding it by id, as the relay test
  // does, sends its null state.
  awareness.remove_state(3);
  EXPECT_EQ(query_awareness_reply(awareness), Bytes({1, 1, 0}));
}

}  // namespace
}  // namespace ycrdt
