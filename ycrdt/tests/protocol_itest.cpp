// The sync and awareness messages against y-protocols under Node (tools/yjs/protocol.mjs): a yjs
// client connects to a host document, both sides read each other's messages, and they end equal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "node_peer.hpp"
#include "ycrdt/sync.hpp"

namespace ycrdt {
namespace {

using json = nlohmann::json;
using ycrdt_test::b64;
using ycrdt_test::Bytes;
using ycrdt_test::run_node;
using ycrdt_test::unb64;

// What a host does with one payload: apply what it reads, collect the replies.
std::vector<Bytes> host_handle(Doc& doc, Awareness& awareness, const Bytes& payload) {
  std::vector<Bytes> replies;
  MessageReader reader(payload);
  for (;;) {
    auto m = reader.next();
    EXPECT_TRUE(m.has_value()) << m.error().text();
    if (!m || !*m) break;
    if (auto* s1 = std::get_if<SyncStep1Message>(&**m)) {
      replies.push_back(sync_step2_reply(doc, s1->state_vector));
    } else if (auto* s2 = std::get_if<SyncStep2Message>(&**m)) {
      EXPECT_TRUE(doc.apply_update_v1(s2->update).has_value());
    } else if (auto* u = std::get_if<UpdateMessage>(&**m)) {
      EXPECT_TRUE(doc.apply_update_v1(u->update).has_value());
    } else if (auto* a = std::get_if<AwarenessMessage>(&**m)) {
      awareness.apply(a->update);
    } else if (std::holds_alternative<QueryAwarenessMessage>(**m)) {
      replies.push_back(query_awareness_reply(awareness));
    } else {
      ADD_FAILURE() << "unexpected message";
    }
  }
  return replies;
}

TEST(Protocol, YProtocolsClientAndHostSyncBothWays) {
  Doc doc(DocOptions{77, true, ""});
  {
    auto txn = doc.transact();
    doc.get_text("text").insert(txn, 0, "from the host ");
    doc.get_map("map").set(txn, "host", Any(true));
  }
  Awareness awareness;
  // Another device's state, kept byte for byte (spaces included) and relayed as such.
  const std::string other = R"({"user": {"name": "Bo"}, "view": [1, 2]})";
  awareness.apply(AwarenessUpdate{{{9001, 3, other}}});

  // The client's opening payloads, handled as the host's reader would.
  const auto open = run_node("protocol.mjs", "open", "");
  ASSERT_EQ(open.size(), 1u);
  const json payloads = json::parse(open[0])["payloads"];
  ASSERT_EQ(payloads.size(), 4u);
  std::vector<Bytes> to_client = sync_start_messages(doc, awareness);
  ASSERT_EQ(to_client.size(), 2u);
  for (const auto& p : payloads) {
    for (auto& r : host_handle(doc, awareness, unb64(p.get<std::string>()))) to_client.push_back(std::move(r));
  }
  // The last payload held a query awareness and a sync step 1: two replies, in that order.
  ASSERT_EQ(to_client.size(), 5u);
  EXPECT_EQ(to_client[3][0], 1);
  EXPECT_EQ(to_client[4][0], 0);

  // The host has the client's content and awareness state.
  const std::string text = doc.get_text("text").to_string();
  EXPECT_NE(text.find("from yjs 😀"), std::string::npos);
  EXPECT_NE(text.find("from the host "), std::string::npos);
  ASSERT_NE(awareness.state(501), nullptr);
  EXPECT_EQ(json::parse(*awareness.state(501)), json::parse(R"({"user":{"name":"Ann","color":"#f00"},"pointer":{"x":1.5,"y":2}})"));

  // The client reads everything the host sent and ends with the same document.
  json request;
  for (const auto& m : to_client) request["payloads"].push_back(b64(m));
  const auto answer = run_node("protocol.mjs", "answer", request.dump());
  ASSERT_EQ(answer.size(), 1u);
  const json got = json::parse(answer[0]);
  EXPECT_EQ(got["text"], text);
  EXPECT_EQ(got["map"], json::parse(R"({"who":"yjs","host":true})"));
  EXPECT_EQ(got["states"]["9001"], json::parse(other));
  EXPECT_EQ(got["states"]["501"]["user"]["name"], "Ann");
  json sv = json::object();
  const StateVector host_sv = doc.state_vector();
  for (const auto& [c, k] : host_sv.entries()) sv[std::to_string(c)] = k;
  EXPECT_EQ(got["stateVector"], sv);
  // The client answered the host's sync step 1 with a sync step 2 that the host already covers.
  ASSERT_EQ(got["replies"].size(), 1u);
  EXPECT_TRUE(host_handle(doc, awareness, unb64(got["replies"][0].get<std::string>())).empty());
  EXPECT_EQ(doc.get_text("text").to_string(), text);
}

}  // namespace
}  // namespace ycrdt
