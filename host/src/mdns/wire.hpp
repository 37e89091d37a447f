#pragma once

// DNS messages as multicast DNS uses them (RFC 1035 wire format, RFC 6762 class bits).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin_host::mdns {

namespace rrtype {
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kPtr = 12;
inline constexpr std::uint16_t kTxt = 16;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kSrv = 33;
inline constexpr std::uint16_t kNsec = 47;
inline constexpr std::uint16_t kAny = 255;
}  // namespace rrtype

inline constexpr std::uint16_t kClassIn = 1;
// Top bit of a record's class: the cache-flush bit; of a question's class: unicast response wanted.
inline constexpr std::uint16_t kClassTopBit = 0x8000;
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::size_t kMaxNameLength = 255;  // wire form, with the root label
inline constexpr std::size_t kMaxLabelLength = 63;

// A domain name as its labels, without the root. Labels may hold any bytes, dots too.
using Name = std::vector<std::string>;

// "tavrin._tavrin._tcp.local." or without the final dot; empty labels are dropped.
Name name_from_text(std::string_view dotted);
// Labels joined by dots, with the final dot.
std::string name_to_text(const Name& name);
// DNS names compare without regard to ASCII letter case.
bool names_equal(const Name& a, const Name& b);
bool labels_equal(std::string_view a, std::string_view b);
// True when `name` ends with the labels of `suffix` and has exactly one label more.
bool is_child_of(const Name& name, const Name& suffix);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;  // may carry the unicast-response bit
};

struct ARecord {
  std::array<std::uint8_t, 4> address{};
};
struct PtrRecord {
  Name target;
};
struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
};
struct TxtRecord {
  std::vector<std::string> strings;
};
// Any other type (AAAA, NSEC, ...) keeps its data as it came.
struct RawRecord {
  std::vector<std::uint8_t> bytes;
};
using RData = std::variant<ARecord, PtrRecord, SrvRecord, TxtRecord, RawRecord>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = kClassIn;  // may carry the cache-flush bit
  std::uint32_t ttl = 0;
  RData data;

  bool cache_flush() const { return (klass & kClassTopBit) != 0; }
  std::uint16_t record_class() const { return klass & ~kClassTopBit; }
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & kFlagResponse) != 0; }
};

struct WireError {
  std::string text;
};

// Bounds-checked: every length is checked against the bytes that remain, compression pointers
// must point backwards (so they cannot loop), names stay within 255 bytes.
std::expected<Message, WireError> decode(std::span<const std::uint8_t> bytes);

// Compresses names against those already written. Fails on a label over 63 bytes, a name over
// 255, a character string over 255 or record data over 65535 bytes.
std::expected<std::vector<std::uint8_t>, WireError> encode(const Message& message);

// The record data in canonical form (uncompressed, names as written); compares records.
std::vector<std::uint8_t> rdata_bytes(const Record& record);
// Same name, type, class (without the top bit) and data.
bool same_record(const Record& a, const Record& b);

}  // namespace tavrin_host::mdns
