/*
 * Checks the conversion between Message values and DNS packet bytes. One test sends a sample
 * through encode and decode and compares the outcome; others feed decode packets assembled by hand
 * from header, label and cat, so that reading is tested without relying on encode. Those helpers
 * write what they are told, which lets a packet claim counts, lengths and pointers that do not fit
 * its content. Encoding limits and name comparison are checked on their own.
 */
#include "mdns/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin_host::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixed part is id 0x1234 and flags 0x8400, a response with the authoritative bit; the four
// counts follow, high byte first, for 12 bytes in all. The first name in a packet thus starts at
// offset 12, which the pointers below depend on.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
  return {0x12, 0x34, 0x84, 0x00, static_cast<std::uint8_t>(qd >> 8), static_cast<std::uint8_t>(qd),
          static_cast<std::uint8_t>(an >> 8), static_cast<std::uint8_t>(an), static_cast<std::uint8_t>(ns >> 8),
          static_cast<std::uint8_t>(ns), static_cast<std::uint8_t>(ar >> 8), static_cast<std::uint8_t>(ar)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// No closing zero is added; the caller ends the name with {0} or a pointer.
Bytes label(const std::string& text) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(text.size()));
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

Record record(const std::string& name, std::uint16_t type, std::uint32_t ttl, RData data, bool flush = false) {
  Record r;
  r.name = name_from_text(name);
  r.type = type;
  // In a record the top bit of the class is the cache-flush flag; in a question it asks for a
  // unicast reply.
  r.klass = static_cast<std::uint16_t>(kClassIn | (flush ? kClassTopBit : 0));
  r.ttl = ttl;
  r.data = std::move(data);
  return r;
}

Message sample() {
  Message m;
  m.id = 7;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.questions.push_back({name_from_text("_tavrin._tcp.local."), rrtype::kPtr, kClassIn | kClassTopBit});
  m.answers.push_back(record("_tavrin._tcp.local.", rrtype::kPtr, 4500, PtrRecord{name_from_text("tavrin (2)._tavrin._tcp.local.")}));
  m.additionals.push_back(record("tavrin (2)._tavrin._tcp.local.", rrtype::kSrv, 120, SrvRecord{0, 0, 3883, name_from_text("tavrin.local.")}, true));
  m.additionals.push_back(record("tavrin (2)._tavrin._tcp.local.", rrtype::kTxt, 4500, TxtRecord{{"ver=1.7.1", "ws=8080", ""}}, true));
  m.additionals.push_back(record("tavrin.local.", rrtype::kA, 120, ARecord{{192, 168, 1, 20}}, true));
  // The AAAA address travels as 16 raw bytes, which covers record data kept without a typed form.
  m.additionals.push_back(record("tavrin.local.", rrtype::kAaaa, 120, RawRecord{Bytes(16, 0xfe)}, true));
  return m;
}

TEST(MdnsWire, RoundTripKeepsEveryFieldAndCompresses) {
  const Message m = sample();
  auto bytes = encode(m);
  ASSERT_TRUE(bytes.has_value());
  auto back = decode(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(back->id, 7);
  EXPECT_EQ(back->flags, m.flags);
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].klass, kClassIn | kClassTopBit);
  ASSERT_EQ(back->answers.size(), 1u);
  ASSERT_EQ(back->additionals.size(), 4u);
  for (std::size_t i = 0; i < m.additionals.size(); ++i) {
    EXPECT_TRUE(same_record(back->additionals[i], m.additionals[i])) << i;
    EXPECT_EQ(back->additionals[i].ttl, m.additionals[i].ttl);
    EXPECT_EQ(back->additionals[i].cache_flush(), m.additionals[i].cache_flush());
  }
  EXPECT_EQ(std::get<PtrRecord>(back->answers[0].data).target, name_from_text("tavrin (2)._tavrin._tcp.local."));
  EXPECT_EQ(std::get<SrvRecord>(back->additionals[0].data).port, 3883);
  EXPECT_EQ(std::get<TxtRecord>(back->additionals[1].data).strings, (std::vector<std::string>{"ver=1.7.1", "ws=8080", ""}));

  // "_tavrin._tcp.local." appears four times and "local" six; written once each.
  std::size_t uncompressed = 12;
  for (const auto* s : {&m.answers, &m.additionals}) {
    // The dotted text plus 1 equals the uncompressed name: tavrin.local. is 13 characters and 14
    // bytes with length bytes and the closing zero. The 10 covers type, class, lifetime and data
    // length.
    for (const auto& r : *s) uncompressed += name_to_text(r.name).size() + 1 + 10 + rdata_bytes(r).size();
  }
  uncompressed += name_to_text(m.questions[0].name).size() + 1 + 4;
  EXPECT_LT(bytes->size() + 60, uncompressed);
}

TEST(MdnsWire, ReadsPointersIntoEarlierNames) {
  // Question "box.local", answer name = pointer to offset 12, PTR target "x" + pointer to "local".
  const Bytes packet = cat({header(1, 1), label("box"), label("local"), {0}, {0, 12, 0, 1},
                            {0xC0, 12}, {0, 12, 0, 1, 0, 0, 0, 10, 0, 4}, label("x"), {0xC0, 16}});
  // The label box takes offsets 12 to 15, so local begins at 16. The PTR data is 4 bytes, 2 for x
  // and 2 for the pointer, and its name continues outside the record, in the question.
  auto m = decode(packet);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(name_to_text(m->answers[0].name), "box.local.");
  EXPECT_EQ(name_to_text(std::get<PtrRecord>(m->answers[0].data).target), "x.local.");
}

struct BadCase {
  const char* what;
  Bytes packet;
};

TEST(MdnsWire, RefusesMalformedMessages) {
  const Bytes q = {0, 1, 0, 1};
  Bytes long_name = header(1, 0);
  // Each label has the allowed 63 characters, but five of them take 320 bytes, so only the total
  // is too long.
  for (int i = 0; i < 5; ++i) long_name = cat({long_name, label(std::string(63, 'a'))});
  long_name = cat({long_name, {0}, q});

  // Some pointer cases would never end if followed: in the cycle the name at 12 leads to 20 and
  // that one back to 12, and in the own-labels case b at 14 would repeat forever. The "past its
  // record" cases have enough bytes left in the packet, so a reader has to stop at the record's
  // own length.
  const std::vector<BadCase> cases = {
      {"short header", {0, 0, 0}},
      {"pointer to itself", cat({header(1, 0), {0xC0, 12}, q})},
      {"pointer forwards", cat({header(1, 0), {0xC0, 20}, q, label("a"), {0}})},
      {"two pointers in a cycle", cat({header(2, 0), label("a"), {0xC0, 20}, q, {0xC0, 12}, q})},
      {"pointer into its own labels", cat({header(1, 0), label("a"), label("b"), {0xC0, 14}, q})},
      {"truncated pointer", cat({header(1, 0), {0xC0}})},
      {"label past the end", cat({header(1, 0), {10, 'a', 'b'}})},
      {"reserved label type", cat({header(1, 0), {0x40, 1}, q})},
      {"name over 255 bytes", long_name},
      {"more questions than bytes", cat({header(0xFFFF, 0), {0}, q})},
      {"more records than bytes", cat({header(0, 0xFFFF), {0}, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0}})},
      {"record data past the end", cat({header(0, 1), {0}, {0, 16, 0, 1, 0, 0, 0, 0, 0, 9}, {1, 'a'}})},
      {"A record of 3 bytes", cat({header(0, 1), {0}, {0, 1, 0, 1, 0, 0, 0, 0, 0, 3, 1, 2, 3}})},
      {"TXT string past its record", cat({header(0, 1), {0}, {0, 16, 0, 1, 0, 0, 0, 0, 0, 2, 5, 'a'}, label("extra")})},
      {"PTR name past its record", cat({header(0, 1), {0}, {0, 12, 0, 1, 0, 0, 0, 0, 0, 1}, label("abc"), {0}})},
      {"SRV too short", cat({header(0, 1), {0}, {0, 33, 0, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 80}})},
      {"truncated question", cat({header(1, 0), {0, 0, 1}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.packet).has_value()) << c.what;
}

TEST(MdnsWire, EncodeRefusesWhatTheWireCannotCarry) {
  Message long_label;
  // Built from labels directly; 64 characters is one over the limit of a label.
  long_label.questions.push_back({{std::string(64, 'a'), "local"}, rrtype::kA, kClassIn});
  EXPECT_FALSE(encode(long_label).has_value());

  Message long_txt;
  long_txt.answers.push_back(record("a.local.", rrtype::kTxt, 1, TxtRecord{{std::string(256, 'x')}}));
  EXPECT_FALSE(encode(long_txt).has_value());

  Message empty_txt;
  empty_txt.answers.push_back(record("a.local.", rrtype::kTxt, 1, TxtRecord{}));
  auto bytes = encode(empty_txt);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->back(), 0);  // one empty string, as DNS requires
}

TEST(MdnsWire, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(names_equal(name_from_text("Tavrin.LOCAL."), name_from_text("tavrin.local")));
  EXPECT_FALSE(names_equal(name_from_text("tavrin.local."), name_from_text("tavrin2.local.")));
  // A child has exactly one label more than its parent, so a.x under the service type does not
  // count.
  EXPECT_TRUE(is_child_of(name_from_text("x._tavrin._tcp.local."), name_from_text("_TAVRIN._tcp.local.")));
  EXPECT_FALSE(is_child_of(name_from_text("a.x._tavrin._tcp.local."), name_from_text("_tavrin._tcp.local.")));
  EXPECT_EQ(name_to_text(name_from_text("a..b.")), "a.b.");
}

}  // namespace
}  // namespace tavrin_host::mdns
