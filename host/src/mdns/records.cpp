/*
 * Builds the DNS records that advertise one service and decides what to send when queries, probes
 * and responses come in. service_records makes the list that most other functions take as ours or
 * records: probe_query puts its unique part up for a claim, announcement publishes it,
 * answer_query selects from it and goodbye_records withdraws it. find_conflict and probe_tiebreak
 * compare that list with another host's records, and the next_*_label functions supply a new name
 * to rebuild it from. No state is kept between calls, so the caller must pass the current names
 * and records each time.
 */
#include "mdns/records.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tavrin_host::mdns {
namespace {

const Name& services_enumeration_name() {
  static const Name name = name_from_text("_services._dns-sd._udp.local.");
  return name;
}

// A unique record gets class 0x8001, which is IN plus the cache-flush bit, and a shared one gets
// plain 1. probe_query later relies on that bit to tell the two kinds apart.
Record make(const Name& name, std::uint16_t type, bool unique, std::uint32_t ttl, RData data) {
  Record r;
  r.name = name;
  r.type = type;
  r.klass = static_cast<std::uint16_t>(kClassIn | (unique ? kClassTopBit : 0));
  r.ttl = ttl;
  r.data = std::move(data);
  return r;
}

// The top bit of a question's class only asks for a unicast reply, so it is masked off first:
// 0x8001 becomes 1 and matches. 255 is the DNS wildcard class.
bool class_matches(std::uint16_t question_class) {
  const auto c = static_cast<std::uint16_t>(question_class & ~kClassTopBit);
  return c == kClassIn || c == 255;
}

bool contains(const std::vector<Record>& list, const Record& r) {
  return std::any_of(list.begin(), list.end(), [&](const Record& x) { return same_record(x, r); });
}

// The query already holds this answer with at least half its lifetime left.
bool known_answer(const Message& query, const Record& r) {
  // For an A record with TTL 120 the asker's copy must have at least 60 seconds left. At 59 the
  // record is sent again, so the asker can refresh it before it expires.
  return std::any_of(query.answers.begin(), query.answers.end(),
                     [&](const Record& k) { return same_record(k, r) && k.ttl >= r.ttl / 2; });
}

// Appends to out, so repeated calls build one list without duplicates. Records in exclude are
// skipped even when they match.
void add_matching(const std::vector<Record>& ours, const Name& name, std::uint16_t type,
                  std::vector<Record>& out, const std::vector<Record>& exclude) {
  for (const auto& r : ours) {
    if ((type == rrtype::kAny || r.type == type) && names_equal(r.name, name) && !contains(out, r) &&
        !contains(exclude, r)) {
      out.push_back(r);
    }
  }
}

// Splits a trailing counter off a label. "tavrin (2)" with open " (" and close ")" finds open at
// 6, reads the digit at 8, sets counter to 2 and returns "tavrin". A label with no digits, with
// other characters among them, with a number too large for unsigned or with a value below 2 comes
// back whole with counter 1, so "tavrin (1)" is followed by "tavrin (1) (2)".
std::string strip_counter(const std::string& label, std::string_view open, std::string_view close,
                          unsigned& counter) {
  counter = 1;
  if (!label.ends_with(close)) return label;
  const std::size_t at = label.rfind(open);
  if (at == std::string::npos) return label;
  const std::size_t digits_from = at + open.size();
  const std::size_t digits_to = label.size() - close.size();
  if (digits_to <= digits_from) return label;
  unsigned value = 0;
  const char* first = label.data() + digits_from;
  const char* last = label.data() + digits_to;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || end != last || value < 2) return label;
  counter = value;
  return label.substr(0, at);
}

using SortKey = std::tuple<std::uint16_t, std::uint16_t, std::vector<std::uint8_t>>;

// Sorting by class, type and then raw data makes the comparison independent of the order in which
// either host listed its records. The class is taken without the cache-flush bit, because our own
// records may carry it while proposed ones in a probe do not.
std::vector<SortKey> probe_keys(const std::vector<Record>& records, const Name& name) {
  std::vector<SortKey> keys;
  for (const auto& r : records) {
    if (names_equal(r.name, name)) keys.emplace_back(r.record_class(), r.type, rdata_bytes(r));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

Name ServiceNames::instance_name() const {
  Name out{instance};
  out.insert(out.end(), type.begin(), type.end());
  return out;
}

std::vector<Record> service_records(const ServiceNames& names, const ServiceData& data,
                                    const std::vector<Ipv4>& addresses) {
  const Name instance = names.instance_name();
  std::vector<Record> out;
  // Both PTR records are shared, since several hosts may offer the same service type. A
  // cache-flush bit here would make listeners drop the other hosts' entries.
  out.push_back(make(names.type, rrtype::kPtr, false, kServiceTtl, PtrRecord{instance}));
  out.push_back(make(services_enumeration_name(), rrtype::kPtr, false, kServiceTtl, PtrRecord{names.type}));
  out.push_back(make(instance, rrtype::kSrv, true, kHostTtl, SrvRecord{0, 0, data.port, names.host}));
  out.push_back(make(instance, rrtype::kTxt, true, kServiceTtl, TxtRecord{data.txt}));
  for (const auto& a : addresses) out.push_back(make(names.host, rrtype::kA, true, kHostTtl, ARecord{a}));
  return out;
}

std::vector<Record> goodbye_records(std::vector<Record> records) {
  for (auto& r : records) r.ttl = 0;
  return records;
}

Message probe_query(const ServiceNames& names, const std::vector<Record>& records) {
  Message m;
  m.questions.push_back({names.instance_name(), rrtype::kAny, kClassIn});
  m.questions.push_back({names.host, rrtype::kAny, kClassIn});
  for (const auto& r : records) {
    if (!r.cache_flush()) continue;  // only the unique records are probed
    Record proposed = r;
    proposed.klass = r.record_class();
    m.authorities.push_back(std::move(proposed));
  }
  return m;
}

Message announcement(const std::vector<Record>& records) {
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = records;
  return m;
}

std::optional<Message> answer_query(const Message& query, const std::vector<Record>& ours, bool legacy) {
  if (query.is_response()) return std::nullopt;
  Message reply;
  reply.flags = kFlagResponse | kFlagAuthoritative;
  // Matching records that the asker already knows. They are kept so that they do not come back as
  // additional records below.
  std::vector<Record> suppressed;
  for (const auto& q : query.questions) {
    if (!class_matches(q.klass)) continue;
    for (const auto& r : ours) {
      if ((q.type == rrtype::kAny || r.type == q.type) && names_equal(r.name, q.name)) {
        if (known_answer(query, r)) {
          if (!contains(suppressed, r)) suppressed.push_back(r);
        } else if (!contains(reply.answers, r)) {
          reply.answers.push_back(r);
        }
      }
    }
  }
  if (reply.answers.empty()) return std::nullopt;

  // Records the asker will want next (RFC 6763 section 12).
  std::vector<Record> extra;
  auto exclude = reply.answers;
  exclude.insert(exclude.end(), suppressed.begin(), suppressed.end());
  // An answer to a type query names the instance, so its SRV and TXT are added. The enumeration
  // PTR targets the type itself, which has no SRV or TXT in a list from service_records, so it
  // adds nothing.
  for (const auto& r : reply.answers) {
    if (const auto* ptr = std::get_if<PtrRecord>(&r.data)) {
      add_matching(ours, ptr->target, rrtype::kSrv, extra, exclude);
      add_matching(ours, ptr->target, rrtype::kTxt, extra, exclude);
    }
  }
  // Host names are copied out before any address is added, because add_matching appends to extra
  // and could reallocate it during the loop over it.
  std::vector<Name> hosts;
  for (const auto* section : {&reply.answers, &extra}) {
    for (const auto& r : *section) {
      if (const auto* srv = std::get_if<SrvRecord>(&r.data)) hosts.push_back(srv->target);
    }
  }
  for (const auto& host : hosts) add_matching(ours, host, rrtype::kA, extra, exclude);
  reply.additionals = std::move(extra);

  if (legacy) {
    reply.id = query.id;
    reply.questions = query.questions;
    for (auto* section : {&reply.answers, &reply.additionals}) {
      for (auto& r : *section) {
        r.ttl = std::min(r.ttl, kLegacyTtlCap);
        r.klass = r.record_class();
      }
    }
  }
  return reply;
}

Conflict find_conflict(const Message& response, const ServiceNames& names, const std::vector<Record>& ours) {
  Conflict conflict;
  if (!response.is_response()) return conflict;
  const Name instance = names.instance_name();
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const auto& r : *section) {
      // A TTL of 0 is a goodbye, so its sender is giving the name up and does not contest it.
      // Records equal to ours may be our own looped-back packets.
      if (r.ttl == 0 || contains(ours, r)) continue;
      if (names_equal(r.name, instance)) conflict.instance = true;
      if (names_equal(r.name, names.host)) conflict.host = true;
    }
  }
  return conflict;
}

int probe_tiebreak(const std::vector<Record>& ours, const std::vector<Record>& theirs, const Name& name) {
  const auto a = probe_keys(ours, name);
  const auto b = probe_keys(theirs, name);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] < b[i]) return -1;
    if (b[i] < a[i]) return 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string next_instance_label(const std::string& label) {
  unsigned counter = 1;
  const std::string base = strip_counter(label, " (", ")", counter);
  return base + " (" + std::to_string(counter + 1) + ")";
}

std::string next_host_label(const std::string& label) {
  unsigned counter = 1;
  // With an empty close, the text after the last hyphen must be all digits to count. "room-7"
  // therefore becomes "room-8", while "living-room" becomes "living-room-2".
  const std::string base = strip_counter(label, "-", "", counter);
  return base + "-" + std::to_string(counter + 1);
}

}  // namespace tavrin_host::mdns
