/*
 * Exercises the building of mDNS records and the replies, probes and conflict decisions computed
 * from them, as plain function calls on in-memory messages. The tests start from one fixed
 * service, reached through ours(), and pass it to the function under test, often with a query or
 * response built by hand. Several tests pick records by position, so they rely on the order that
 * the first test pins down. Replies are compared as sorted text, which makes the order inside a
 * section irrelevant.
 */
#include "mdns/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin_host::mdns {
namespace {

ServiceNames names(const std::string& instance = "tavrin", const std::string& host = "tavrin.local.") {
  return {instance, name_from_text("_tavrin._tcp.local."), name_from_text(host)};
}

const ServiceData kData{3883, {"ver=1.7.1", "ws=8080", "host=box"}};
const std::vector<Ipv4> kAddresses{{192, 168, 1, 20}, {10, 0, 0, 2}};

// Positions matter to the tests: 0 is the service PTR, 1 the _services PTR, 2 the SRV, 3 the TXT,
// 4 and 5 the two addresses. Each call builds a new list, so a test can alter its copy freely.
std::vector<Record> ours() { return service_records(names(), kData, kAddresses); }

Message query(const std::string& name, std::uint16_t type) {
  Message q;
  q.questions.push_back({name_from_text(name), type, kClassIn});
  return q;
}

// "TYPE name" per record, so a table can say what a reply holds.
std::vector<std::string> summary(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    const char* type = r.type == rrtype::kPtr ? "PTR" : r.type == rrtype::kSrv ? "SRV" : r.type == rrtype::kTxt ? "TXT" : r.type == rrtype::kA ? "A" : "?";
    out.push_back(std::string(type) + " " + name_to_text(r.name));
  }
  // Expected lists in the tables must therefore be in text order too: A before PTR before SRV
  // before TXT.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MdnsRecords, PublishesTheLifetimesAndFlushBitsOfEachRecord) {
  struct Expect {
    std::uint16_t type;
    std::uint32_t ttl;
    bool flush;
  };
  // PTR records carry no flush bit because several responders may share those names; the records
  // only this host owns do carry it. SRV and A records, which depend on the host name, live 120
  // seconds, the rest 4500.
  const std::vector<Expect> expected = {{rrtype::kPtr, 4500, false}, {rrtype::kPtr, 4500, false}, {rrtype::kSrv, 120, true},
                                        {rrtype::kTxt, 4500, true},  {rrtype::kA, 120, true},     {rrtype::kA, 120, true}};
  const auto records = ours();
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, expected[i].type) << i;
    EXPECT_EQ(records[i].ttl, expected[i].ttl) << i;
    EXPECT_EQ(records[i].cache_flush(), expected[i].flush) << i;
  }
  EXPECT_EQ(name_to_text(records[1].name), "_services._dns-sd._udp.local.");
  EXPECT_EQ(std::get<SrvRecord>(records[2].data).target, name_from_text("tavrin.local."));
}

TEST(MdnsRecords, AnswersWithTheRecordsAnAskerNeedsNext) {
  struct Case {
    std::string name;
    std::uint16_t type;
    std::vector<std::string> answers;
    std::vector<std::string> additionals;
  };
  const std::string instance = "tavrin._tavrin._tcp.local.";
  // The additionals follow the asker's next step: a service PTR leads to SRV, TXT and addresses,
  // an SRV to addresses, a TXT to nothing. The uppercase TAVRIN query matches regardless of case,
  // and the reply keeps the record's own spelling.
  const std::vector<Case> cases = {
      {"_tavrin._tcp.local.", rrtype::kPtr, {"PTR _tavrin._tcp.local."}, {"A tavrin.local.", "A tavrin.local.", "SRV " + instance, "TXT " + instance}},
      {instance, rrtype::kSrv, {"SRV " + instance}, {"A tavrin.local.", "A tavrin.local."}},
      {instance, rrtype::kTxt, {"TXT " + instance}, {}},
      {instance, rrtype::kAny, {"SRV " + instance, "TXT " + instance}, {"A tavrin.local.", "A tavrin.local."}},
      {"TAVRIN.local.", rrtype::kA, {"A tavrin.local.", "A tavrin.local."}, {}},
      {"_services._dns-sd._udp.local.", rrtype::kPtr, {"PTR _services._dns-sd._udp.local."}, {}},
  };
  for (const auto& c : cases) {
    auto reply = answer_query(query(c.name, c.type), ours(), false);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(summary(reply->answers), c.answers) << c.name;
    EXPECT_EQ(summary(reply->additionals), c.additionals) << c.name;
    EXPECT_EQ(reply->id, 0);
    EXPECT_TRUE(reply->questions.empty());
    EXPECT_EQ(reply->flags, kFlagResponse | kFlagAuthoritative);
  }
  // With nothing to say the result is empty rather than a message without answers: an unknown
  // name, a type this host has no record for, and a message that is itself a response. The last
  // repeats a question that was answered in the table, so only its flag makes the difference.
  EXPECT_FALSE(answer_query(query("other.local.", rrtype::kA), ours(), false).has_value());
  EXPECT_FALSE(answer_query(query("tavrin.local.", rrtype::kAaaa), ours(), false).has_value());
  Message response = query("tavrin.local.", rrtype::kA);
  response.flags = kFlagResponse;
  EXPECT_FALSE(answer_query(response, ours(), false).has_value());
}

TEST(MdnsRecords, LegacyAnswersEchoTheQueryAndCapLifetimes) {
  Message q = query("_tavrin._tcp.local.", rrtype::kPtr);
  q.id = 0xBEEF;
  // Passing true asks for a legacy reply, meant for a plain DNS resolver that matches replies by
  // id and question. Lifetimes of 4500 and 120 are cut to at most 10.
  auto reply = answer_query(q, ours(), true);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->id, 0xBEEF);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(reply->questions[0].name, q.questions[0].name);
  for (const auto* section : {&reply->answers, &reply->additionals}) {
    for (const auto& r : *section) {
      EXPECT_LE(r.ttl, 10u);
      EXPECT_FALSE(r.cache_flush());
    }
  }
}

TEST(MdnsRecords, KnownAnswersWithHalfTheirLifeLeftAreNotRepeated) {
  Message q = query("_tavrin._tcp.local.", rrtype::kPtr);
  Record known = ours()[0];
  // Half of 4500 is 2250: at that value the asker's copy still suppresses the answer, at 2249 it
  // is sent again.
  known.ttl = 2250;
  q.answers.push_back(known);
  EXPECT_FALSE(answer_query(q, ours(), false).has_value());
  q.answers[0].ttl = 2249;
  EXPECT_TRUE(answer_query(q, ours(), false).has_value());
}

TEST(MdnsRecords, ProbesAskForBothNamesAndProposeTheUniqueRecords) {
  const Message probe = probe_query(names(), ours());
  EXPECT_FALSE(probe.is_response());
  ASSERT_EQ(probe.questions.size(), 2u);
  EXPECT_EQ(probe.questions[0].type, rrtype::kAny);
  // The PTR records are left out, since shared names are not claimed by probing.
  EXPECT_EQ(summary(probe.authorities),
            (std::vector<std::string>{"A tavrin.local.", "A tavrin.local.", "SRV tavrin._tavrin._tcp.local.", "TXT tavrin._tavrin._tcp.local."}));
}

TEST(MdnsRecords, ConflictsAreOtherDataUnderOurNames) {
  auto response_with = [](Record r) {
    Message m;
    m.flags = kFlagResponse;
    m.answers.push_back(std::move(r));
    return m;
  };
  Record other_srv = ours()[2];
  std::get<SrvRecord>(other_srv.data).port = 4000;
  Record other_address = ours()[4];
  std::get<ARecord>(other_address.data).address = {192, 168, 1, 99};
  Record goodbye = other_srv;
  // Still has the foreign port, so only the zero lifetime keeps it from counting as a conflict.
  goodbye.ttl = 0;
  Record aaaa;
  aaaa.name = name_from_text("tavrin.local.");
  aaaa.type = rrtype::kAaaa;
  aaaa.ttl = 120;
  aaaa.data = RawRecord{std::vector<std::uint8_t>(16, 1)};
  Record unrelated = other_address;
  unrelated.name = name_from_text("printer.local.");

  struct Case {
    const char* what;
    Message response;
    bool instance;
    bool host;
  };
  const std::vector<Case> cases = {
      {"our own records looped back", announcement(ours()), false, false},
      {"another port under our instance", response_with(other_srv), true, false},
      {"another address under our host name", response_with(other_address), false, true},
      {"another type under our host name", response_with(aaaa), false, true},
      {"a goodbye", response_with(goodbye), false, false},
      {"another name", response_with(unrelated), false, false},
  };
  for (const auto& c : cases) {
    const Conflict found = find_conflict(c.response, names(), ours());
    EXPECT_EQ(found.instance, c.instance) << c.what;
    EXPECT_EQ(found.host, c.host) << c.what;
  }
  Message as_query = response_with(other_srv);
  as_query.flags = 0;
  EXPECT_FALSE(find_conflict(as_query, names(), ours()).any());
}

TEST(MdnsRecords, SimultaneousProbesAreSettledByTheirRecords) {
  const Name instance = names().instance_name();
  // Only the port differs, so the SRV data under the instance name decides; a negative result
  // means the first list loses.
  auto with_port = [&](std::uint16_t port) { return service_records(names(), {port, kData.txt}, kAddresses); };
  EXPECT_EQ(probe_tiebreak(with_port(3883), with_port(3883), instance), 0);
  EXPECT_LT(probe_tiebreak(with_port(3883), with_port(3884), instance), 0);
  EXPECT_GT(probe_tiebreak(with_port(3884), with_port(3883), instance), 0);
  // More records win over a prefix of them.
  const auto fewer = service_records(names(), kData, {kAddresses[1]});  // 10.0.0.2 sorts first
  EXPECT_GT(probe_tiebreak(ours(), fewer, names().host), 0);
  EXPECT_LT(probe_tiebreak(fewer, ours(), names().host), 0);
}

TEST(MdnsRecords, RenamesCountUp) {
  struct Case {
    std::string from, instance, host;
  };
  // A number counts only in the form its own function writes: (n) for instances, -n for hosts. (1)
  // is treated as plain text, as counting starts at 2, and -9 becomes -10.
  const std::vector<Case> cases = {
      {"tavrin", "tavrin (2)", "tavrin-2"},
      {"tavrin (2)", "tavrin (3)", "tavrin (2)-2"},
      {"tavrin-9", "tavrin-9 (2)", "tavrin-10"},
      {"a (x)", "a (x) (2)", "a (x)-2"},
      {"my-host", "my-host (2)", "my-host-2"},
      {"tavrin (1)", "tavrin (1) (2)", "tavrin (1)-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_instance_label(c.from), c.instance) << c.from;
    EXPECT_EQ(next_host_label(c.from), c.host) << c.from;
  }
}

TEST(MdnsRecords, GoodbyesKeepTheRecordsWithNoLifetime) {
  for (const auto& r : goodbye_records(ours())) EXPECT_EQ(r.ttl, 0u);
  EXPECT_EQ(goodbye_records(ours()).size(), ours().size());
}

}  // namespace
}  // namespace tavrin_host::mdns
