/*
 * Translates between DNS packets and Message values, and compares names and records. decode walks
 * a packet once with Reader, through the header, the questions and three record sections, and
 * gives up at the first error. encode does the reverse with Writer, whose table of name offsets
 * lasts for one message and lets later names point at earlier ones. rdata_bytes runs the same
 * record data writer without compression, and same_record builds on it, so equality does not
 * depend on how a packet was compressed.
 */
#include "mdns/wire.hpp"

#include <algorithm>
#include <map>

namespace tavrin_host::mdns {
namespace {

constexpr std::size_t kHeaderSize = 12;
// These minimums let a section's count be checked against the remaining bytes before memory is
// reserved for it.
constexpr std::size_t kMinQuestionSize = 5;  // root name, type, class
constexpr std::size_t kMinRecordSize = 11;   // root name, type, class, ttl, rdlength

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 labels stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view label) {
  std::string out(label);
  for (auto& c : out) c = lower(c);
  return out;
}

// A cursor over a packet it does not own, so the bytes must outlive it. The fixed-size reads and
// take return false without moving when too few bytes remain. pos_ stays within the buffer, which
// keeps the subtraction in remaining from wrapping.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  bool u8(std::uint8_t& out) {
    if (remaining() < 1) return false;
    out = bytes_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (remaining() < 2) return false;
    out = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (remaining() < 4) return false;
    out = (std::uint32_t{bytes_[pos_]} << 24) | (std::uint32_t{bytes_[pos_ + 1]} << 16) |
          (std::uint32_t{bytes_[pos_ + 2]} << 8) | std::uint32_t{bytes_[pos_ + 3]};
    pos_ += 4;
    return true;
  }
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (remaining() < n) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

  // Reads a name at the current position, following compression pointers. Each pointer must
  // point before the place where the pointer itself stands, so a chain always moves backwards
  // and ends.
  std::expected<Name, WireError> name() {
    Name out;
    // Counts the name as it would be uncompressed, across jumps. Pointers therefore cannot expand
    // a small packet into a name beyond the 255-byte limit.
    std::size_t wire_length = 1;  // the root label
    std::size_t at = pos_;
    std::size_t resume = 0;
    bool jumped = false;
    // The limit starts at the beginning of the name and drops to the target after each jump. For a
    // name at offset 40, a pointer to 12 is accepted, and a second pointer met after that must
    // target an offset below 12.
    std::size_t limit = pos_;  // a pointer must target an offset below this
    while (true) {
      if (at >= bytes_.size()) return std::unexpected(WireError{"name runs past the message"});
      const std::uint8_t len = bytes_[at];
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) return std::unexpected(WireError{"truncated compression pointer"});
        // The low six bits of the first byte and the whole second byte form a 14-bit offset from
        // the start of the message. C0 0C gives 12, the first byte after the header.
        const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | bytes_[at + 1];
        if (target >= limit) return std::unexpected(WireError{"compression pointer does not point backwards"});
        // Only the first pointer sets where reading goes on, since the name's own bytes end there.
        // Later pointers lie in parts of the message already passed.
        if (!jumped) resume = at + 2;
        jumped = true;
        limit = target;
        at = target;
        continue;
      }
      // With both pointer bits handled above, this rejects lengths with just one of them set, so a
      // label accepted below has at most 63 bytes.
      if ((len & 0xC0) != 0) return std::unexpected(WireError{"unsupported label type"});
      if (len == 0) {
        // The cursor moves only on success, to just after the first pointer or, without one, after
        // the zero byte.
        pos_ = jumped ? resume : at + 1;
        return out;
      }
      wire_length += std::size_t{len} + 1;
      if (wire_length > kMaxNameLength) return std::unexpected(WireError{"name longer than 255 bytes"});
      if (at + 1 + len > bytes_.size()) return std::unexpected(WireError{"label runs past the message"});
      out.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), len);
      at += 1 + std::size_t{len};
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The caller must have checked that length bytes remain. That is why the results of some reads
// here are ignored. On success the cursor stands at the end of the record data, where the next
// record begins.
std::expected<RData, WireError> read_rdata(Reader& reader, std::uint16_t type, std::size_t length) {
  const std::size_t end = reader.pos() + length;
  // A name may point to labels outside the record, but the bytes it occupies here must end within
  // it. The cursor shows this, as it stops after the first pointer and not at the pointer's
  // target.
  auto name_within = [&]() -> std::expected<Name, WireError> {
    auto name = reader.name();
    if (!name) return name;
    if (reader.pos() > end) return std::unexpected(WireError{"name runs past its record"});
    return name;
  };
  switch (type) {
    case rrtype::kA: {
      if (length != 4) return std::unexpected(WireError{"A record of wrong length"});
      std::span<const std::uint8_t> b;
      reader.take(4, b);
      ARecord a;
      std::copy(b.begin(), b.end(), a.address.begin());
      return a;
    }
    case rrtype::kPtr: {
      auto target = name_within();
      if (!target) return std::unexpected(target.error());
      if (reader.pos() != end) return std::unexpected(WireError{"PTR record of wrong length"});
      return PtrRecord{std::move(*target)};
    }
    case rrtype::kSrv: {
      SrvRecord srv;
      // Three 16-bit fields take 6 bytes and the shortest target, the root, takes 1 more.
      if (length < 7 || !reader.u16(srv.priority) || !reader.u16(srv.weight) || !reader.u16(srv.port)) {
        return std::unexpected(WireError{"SRV record too short"});
      }
      auto target = name_within();
      if (!target) return std::unexpected(target.error());
      if (reader.pos() != end) return std::unexpected(WireError{"SRV record of wrong length"});
      srv.target = std::move(*target);
      return srv;
    }
    case rrtype::kTxt: {
      TxtRecord txt;
      // Each string is a length byte followed by that many bytes. The data 03 61 3D 31 yields the
      // single string "a=1". A record of length 0 yields no strings, and a lone zero byte yields
      // one empty string.
      while (reader.pos() < end) {
        std::uint8_t len = 0;
        reader.u8(len);
        std::span<const std::uint8_t> b;
        // Checking against end as well as the message keeps a long length byte from taking in the
        // next record.
        if (reader.pos() + len > end || !reader.take(len, b)) {
          return std::unexpected(WireError{"TXT string runs past its record"});
        }
        txt.strings.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
      }
      return txt;
    }
    default: {
      std::span<const std::uint8_t> b;
      reader.take(length, b);
      return RawRecord{{b.begin(), b.end()}};
    }
  }
}

std::expected<void, WireError> read_records(Reader& reader, std::uint16_t count, std::vector<Record>& out) {
  // Checked before reserve, so a header that claims 65535 records in a short packet is refused
  // without the allocation. Those would need at least 720885 bytes.
  if (std::size_t{count} * kMinRecordSize > reader.remaining()) {
    return std::unexpected(WireError{"more records than the message can hold"});
  }
  out.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    Record record;
    auto name = reader.name();
    if (!name) return std::unexpected(name.error());
    record.name = std::move(*name);
    std::uint16_t length = 0;
    if (!reader.u16(record.type) || !reader.u16(record.klass) || !reader.u32(record.ttl) || !reader.u16(length)) {
      return std::unexpected(WireError{"truncated record"});
    }
    // read_rdata depends on this check for its fixed-size and raw reads.
    if (length > reader.remaining()) return std::unexpected(WireError{"record data runs past the message"});
    auto data = read_rdata(reader, record.type, length);
    if (!data) return std::unexpected(data.error());
    record.data = std::move(*data);
    out.push_back(std::move(record));
  }
  return {};
}

// Builds one message in network byte order. Stored offsets are positions in bytes_ and are written
// as compression pointers, so bytes already written must not be moved, and the header has to go in
// first.
class Writer {
 public:
  std::vector<std::uint8_t>& bytes() { return bytes_; }

  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void put_u16_at(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<std::uint8_t>(v >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(v);
  }

  // Writes `name`, pointing at an earlier copy of its longest known suffix when `compress`.
  std::expected<void, WireError> name(const Name& name, bool compress) {
    // The whole name is checked before its first byte is written, so a rejected name leaves the
    // buffer unchanged.
    std::size_t wire_length = 1;
    for (const auto& label : name) {
      if (label.empty() || label.size() > kMaxLabelLength) {
        return std::unexpected(WireError{"label empty or longer than 63 bytes"});
      }
      wire_length += label.size() + 1;
    }
    if (wire_length > kMaxNameLength) return std::unexpected(WireError{"name longer than 255 bytes"});
    // Tries the full name first, then ever shorter suffixes, so the first hit is the longest. If
    // "_tavrin._tcp.local" stands at offset 12, "tavrin._tavrin._tcp.local" is written as the 7
    // bytes of its first label and the pointer C0 0C.
    for (std::size_t i = 0; i < name.size(); ++i) {
      const std::string key = suffix_key(name, i);
      if (compress) {
        auto found = offsets_.find(key);
        if (found != offsets_.end()) {
          u16(static_cast<std::uint16_t>(0xC000 | found->second));
          return {};
        }
        // A pointer has 14 bits for its offset, so suffixes starting further into the message are
        // not remembered. Names there can still point back to earlier ones.
        if (bytes_.size() < 0x3FFF) offsets_.emplace(key, bytes_.size());
      }
      u8(static_cast<std::uint8_t>(name[i].size()));
      bytes_.insert(bytes_.end(), name[i].begin(), name[i].end());
    }
    u8(0);
    return {};
  }

 private:
  // The length before each label keeps a label that contains a dot apart from two separate labels.
  // Lower-casing lets names that differ only in letter case share bytes, so a reader sees the case
  // of the first copy.
  static std::string suffix_key(const Name& name, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < name.size(); ++i) {
      key += static_cast<char>(name[i].size());
      key += lowered(name[i]);
    }
    return key;
  }

  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::size_t> offsets_;
};

// With compress false the bytes depend on the record alone and not on what was written before,
// which rdata_bytes needs for comparisons. The first failing name or string ends the write with
// its error.
std::expected<void, WireError> write_rdata(Writer& w, const Record& record, bool compress) {
  return std::visit(
      [&](const auto& data) -> std::expected<void, WireError> {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, ARecord>) {
          for (auto b : data.address) w.u8(b);
        } else if constexpr (std::is_same_v<T, PtrRecord>) {
          return w.name(data.target, compress);
        } else if constexpr (std::is_same_v<T, SrvRecord>) {
          w.u16(data.priority);
          w.u16(data.weight);
          w.u16(data.port);
          // SRV targets are not compressed (RFC 2782), so every reader can follow them.
          return w.name(data.target, false);
        } else if constexpr (std::is_same_v<T, TxtRecord>) {
          if (data.strings.empty()) w.u8(0);  // an empty TXT record holds one empty string
          for (const auto& s : data.strings) {
            if (s.size() > 255) return std::unexpected(WireError{"TXT string longer than 255 bytes"});
            w.u8(static_cast<std::uint8_t>(s.size()));
            w.bytes().insert(w.bytes().end(), s.begin(), s.end());
          }
        } else {
          w.bytes().insert(w.bytes().end(), data.bytes.begin(), data.bytes.end());
        }
        return {};
      },
      record.data);
}

std::expected<void, WireError> write_record(Writer& w, const Record& record) {
  if (auto r = w.name(record.name, true); !r) return r;
  w.u16(record.type);
  w.u16(record.klass);
  w.u32(record.ttl);
  // The length is known only after names in the data have been compressed, so two zero bytes hold
  // its place and are overwritten below. The subtracted 2 is the length field itself.
  const std::size_t length_at = w.bytes().size();
  w.u16(0);
  if (auto r = write_rdata(w, record, true); !r) return r;
  const std::size_t length = w.bytes().size() - length_at - 2;
  if (length > 0xFFFF) return std::unexpected(WireError{"record data longer than 65535 bytes"});
  w.put_u16_at(length_at, static_cast<std::uint16_t>(length));
  return {};
}

}  // namespace

Name name_from_text(std::string_view dotted) {
  Name out;
  std::size_t start = 0;
  // The test is <= so that text ending in a dot gets one last pass, which finds nothing and stops.
  // "a..b." gives the two labels "a" and "b". A label that itself holds a dot cannot be built this
  // way.
  while (start <= dotted.size()) {
    const std::size_t dot = dotted.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? dotted.size() : dot;
    if (end > start) out.emplace_back(dotted.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Dots inside labels are not escaped, so the text does not always convert back to the same name.
// The root, which has no labels, becomes ".".
std::string name_to_text(const Name& name) {
  std::string out;
  for (const auto& label : name) {
    out += label;
    out += '.';
  }
  return out.empty() ? "." : out;
}

bool labels_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool names_equal(const Name& a, const Name& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), labels_equal);
}

bool is_child_of(const Name& name, const Name& suffix) {
  // This also guarantees that name has a first label, so begin() + 1 below is valid.
  // "tavrin._tcp.local" is a child of "_tcp.local", but "_tcp.local" is not a child of itself.
  if (name.size() != suffix.size() + 1) return false;
  return std::equal(suffix.begin(), suffix.end(), name.begin() + 1, labels_equal);
}

std::expected<Message, WireError> decode(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Message message;
  std::uint16_t counts[4] = {};
  // The six header reads that follow ignore their results because 12 bytes are known to be
  // present.
  if (bytes.size() < kHeaderSize) return std::unexpected(WireError{"message shorter than its header"});
  reader.u16(message.id);
  reader.u16(message.flags);
  for (auto& c : counts) reader.u16(c);
  if (std::size_t{counts[0]} * kMinQuestionSize > reader.remaining()) {
    return std::unexpected(WireError{"more questions than the message can hold"});
  }
  message.questions.reserve(counts[0]);
  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    Question q;
    auto name = reader.name();
    if (!name) return std::unexpected(name.error());
    q.name = std::move(*name);
    if (!reader.u16(q.type) || !reader.u16(q.klass)) return std::unexpected(WireError{"truncated question"});
    message.questions.push_back(std::move(q));
  }
  // Sections have no markers between them, so they must be read in this order, each from where the
  // last one ended. Bytes after the final section are ignored.
  if (auto r = read_records(reader, counts[1], message.answers); !r) return std::unexpected(r.error());
  if (auto r = read_records(reader, counts[2], message.authorities); !r) return std::unexpected(r.error());
  if (auto r = read_records(reader, counts[3], message.additionals); !r) return std::unexpected(r.error());
  return message;
}

std::expected<std::vector<std::uint8_t>, WireError> encode(const Message& message) {
  // The header counts have 16 bits. A larger section would be cut to a wrong count by the casts
  // below.
  if (message.questions.size() > 0xFFFF || message.answers.size() > 0xFFFF ||
      message.authorities.size() > 0xFFFF || message.additionals.size() > 0xFFFF) {
    return std::unexpected(WireError{"too many entries"});
  }
  Writer w;
  w.u16(message.id);
  w.u16(message.flags);
  w.u16(static_cast<std::uint16_t>(message.questions.size()));
  w.u16(static_cast<std::uint16_t>(message.answers.size()));
  w.u16(static_cast<std::uint16_t>(message.authorities.size()));
  w.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const auto& q : message.questions) {
    if (auto r = w.name(q.name, true); !r) return std::unexpected(r.error());
    w.u16(q.type);
    w.u16(q.klass);
  }
  // Must follow the order of the counts in the header, as the reader has nothing else to tell the
  // sections apart.
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
    for (const auto& record : *section) {
      if (auto r = write_record(w, record); !r) return std::unexpected(r.error());
    }
  }
  return std::move(w.bytes());
}

std::vector<std::uint8_t> rdata_bytes(const Record& record) {
  Writer w;
  if (!write_rdata(w, record, false)) return {};
  return std::move(w.bytes());
}

// The TTL is left out, so a record still equals its goodbye or a copy that has aged in a cache.
// Owner names compare without regard to case, while names inside the data compare byte for byte.
bool same_record(const Record& a, const Record& b) {
  return a.type == b.type && a.record_class() == b.record_class() && names_equal(a.name, b.name) &&
         rdata_bytes(a) == rdata_bytes(b);
}

}  // namespace tavrin_host::mdns
