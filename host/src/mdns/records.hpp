#pragma once

// What a responder publishes for one service instance and how it answers, probes and notices a
// conflict (RFC 6762 sections 6 to 9, RFC 6763 section 12). No sockets and no clocks here.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mdns/wire.hpp"

namespace tavrin_host::mdns {

using Ipv4 = std::array<std::uint8_t, 4>;

inline constexpr std::uint32_t kHostTtl = 120;      // SRV and address records
inline constexpr std::uint32_t kServiceTtl = 4500;  // PTR and TXT records
inline constexpr std::uint32_t kLegacyTtlCap = 10;

// The names a service currently goes by; both change when a conflict renames them.
struct ServiceNames {
  std::string instance;  // one label, e.g. "tavrin" or "tavrin (2)"
  Name type;             // "_tavrin._tcp.local."
  Name host;             // "tavrin.local."

  Name instance_name() const;  // instance label followed by the type
};

struct ServiceData {
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings
};

// The records of one service as published on one interface: PTR records of the type and of the
// service-type enumeration, SRV, TXT, and one A record per address.
std::vector<Record> service_records(const ServiceNames& names, const ServiceData& data,
                                    const std::vector<Ipv4>& addresses);

// The same records with TTL 0, for a goodbye.
std::vector<Record> goodbye_records(std::vector<Record> records);

// A probe for the instance name and the host name, with the proposed unique records as authority.
Message probe_query(const ServiceNames& names, const std::vector<Record>& records);

// A multicast announcement of every record.
Message announcement(const std::vector<Record>& records);

// The reply to a query, or none when nothing of ours answers it. `legacy` (the query came from a
// port other than 5353) echoes the id and questions, caps TTLs at 10 s and clears cache-flush bits.
std::optional<Message> answer_query(const Message& query, const std::vector<Record>& ours, bool legacy);

// True when a response holds a record of one of our unique names (instance or host) whose data
// is not ours: someone else owns that name.
struct Conflict {
  bool instance = false;
  bool host = false;
  bool any() const { return instance || host; }
};
Conflict find_conflict(const Message& response, const ServiceNames& names, const std::vector<Record>& ours);

// Simultaneous probe tie-break (RFC 6762 section 8.2): compares our proposed records for `name`
// with those in another host's probe. Negative: we lose and must probe again later; zero: the
// same records (our own probe looped back); positive: we win.
int probe_tiebreak(const std::vector<Record>& ours, const std::vector<Record>& theirs, const Name& name);

// "tavrin" -> "tavrin (2)" -> "tavrin (3)"; host label "tavrin" -> "tavrin-2" -> "tavrin-3".
std::string next_instance_label(const std::string& label);
std::string next_host_label(const std::string& label);

}  // namespace tavrin_host::mdns
