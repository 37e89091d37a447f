/*
 * Turns values into a compact byte format and back, and converts text between UTF-8 and UTF-16.
 * Encoder methods append to buf_, and Decoder methods mirror them, reading data_ from pos_
 * onwards, so fields must be read in the order they were written. The composite forms rest on the
 * small ones: strings and byte arrays are a var uint length plus raw bytes, and an Any is a tag
 * byte plus a payload that may hold further Anys. A failed read returns an Error with a byte
 * offset and may leave pos_ in the middle of a value, so decoding can't simply resume after it.
 */
#include "ycrdt/encoding.hpp"

#include <bit>
#include <cstring>
#include <unordered_map>

namespace ycrdt {

std::string Error::text() const {
  // The preset text also serves a code that matches no case.
  const char* what = "malformed input";
  switch (code) {
    case Errc::unexpected_end: what = "unexpected end of input"; break;
    case Errc::int_overflow: what = "integer out of range"; break;
    case Errc::invalid_utf8: what = "invalid UTF-8 string"; break;
    case Errc::unknown_tag: what = "unknown tag"; break;
    case Errc::too_deep: what = "nesting too deep"; break;
    case Errc::invalid_json: what = "invalid JSON text"; break;
    case Errc::malformed: what = "malformed input"; break;
  }
  return std::string(what) + " at byte " + std::to_string(offset);
}

// ---- UTF-8 / UTF-16 ----

namespace {

// Decodes one code point of valid UTF-8 at s[i]; returns its length or 0 when invalid
// (overlong forms, surrogates and values past U+10FFFF are invalid, as TextDecoder says).
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n;
  // The smallest value that needs this many bytes. Without it overlong forms would pass: C0 80
  // yields 0, which is below 0x80 and so is rejected.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2; cp = c & 0x1F; min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3; cp = c & 0x0F; min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4; cp = c & 0x07; min = 0x10000;
  } else {
    // A continuation byte (80 to BF) can't start a code point, and F8 and above would announce
    // more than four bytes.
    return 0;
  }
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // ED A0 80 passes the byte pattern checks but yields 0xD800, a surrogate, so only this test
  // stops it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Doesn't check cp: surrogates would be written as they are, so utf16_to_utf8 replaces lone ones
// before it calls this.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII is stepped over without a call to decode_utf8, which would give the same answer.
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: one to three bytes give one unit, four bytes give two, and a bad
  // byte gives one.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_utf8(s, i, cp);
    // Malformed input never fails here. One byte is skipped and replaced by U+FFFD, then decoding
    // tries again at the next byte, so a broken sequence can yield several replacements.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves. U+1F600 becomes 0xF600,
      // whose upper part 0x3D gives D83D and whose lower part 0x200 gives DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The bound on i + 1 comes before s[i + 1] is read, so a high surrogate at the very end counts
    // as a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no valid UTF-8 form. Replacing it keeps the output acceptable to
      // is_valid_utf8, at the cost of not converting back to the same text.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// Counts without converting, from lead bytes alone: continuation bytes add nothing, and a
// four-byte lead adds 2 for its surrogate pair. The bytes 61, C3 A9, F0 9F 98 80 give 1 + 1 + 2 =
// 4. It matches utf8_to_utf16 for valid UTF-8 only, since stray continuation bytes aren't counted.
size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

// ---- Encoder ----

size_t encode_var_uint(uint64_t v, uint8_t (&out)[10]) {
  size_t n = 0;
  while (v > 0x7F) {
    out[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

void Encoder::write_var_uint(uint64_t v) {
  uint8_t bytes[10];
  const size_t n = encode_var_uint(v, bytes);
  buf_.insert(buf_.end(), bytes, bytes + n);
}

// The first byte holds a continuation bit, a sign bit (0x40) and six value bits; later bytes hold
// seven. So -65 becomes C1 01: 1 in the first byte, then 1 << 6. An int64_t can't carry the sign
// of -0, hence the flag, which turns 0 into the single byte 0x40.
void Encoder::write_var_int(int64_t v, bool negative_zero) {
  bool negative = v < 0 || (v == 0 && negative_zero);
  // Negated as unsigned, because -v would overflow for the lowest int64_t.
  uint64_t n = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  buf_.push_back(static_cast<uint8_t>((n > 0x3F ? 0x80 : 0) | (negative ? 0x40 : 0) | (n & 0x3F)));
  n >>= 6;
  while (n > 0) {
    buf_.push_back(static_cast<uint8_t>((n > 0x7F ? 0x80 : 0) | (n & 0x7F)));
    n >>= 7;
  }
}

// The prefix counts UTF-8 bytes, not characters. The bytes go out unchecked, and
// Decoder::read_var_string refuses text that isn't valid UTF-8.
void Encoder::write_var_string(std::string_view utf8) {
  write_var_uint(utf8.size());
  buf_.insert(buf_.end(), utf8.begin(), utf8.end());
}

void Encoder::write_var_string(std::u16string_view utf16) {
  write_var_string(utf16_to_utf8(utf16));
}

void Encoder::write_var_uint8_array(std::span<const uint8_t> bytes) {
  write_var_uint(bytes.size());
  write_raw(bytes);
}

void Encoder::write_raw(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }

namespace {
template <class U>
void put_be(std::vector<uint8_t>& buf, U u) {
  // shift is signed so that the loop can end: after the last byte it becomes -8, where an unsigned
  // type would wrap round.
  for (int shift = int(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) buf.push_back(static_cast<uint8_t>(u >> shift));
}
}  // namespace

void Encoder::write_float32(float v) { put_be(buf_, std::bit_cast<uint32_t>(v)); }
void Encoder::write_float64(double v) { put_be(buf_, std::bit_cast<uint64_t>(v)); }
void Encoder::write_bigint64(int64_t v) { put_be(buf_, static_cast<uint64_t>(v)); }

void Encoder::write_any(const Any& v) {
  switch (v.kind()) {
    case Any::Kind::Undefined: write_u8(127); break;
    case Any::Kind::Null: write_u8(126); break;
    case Any::Kind::Boolean: write_u8(v.as_bool() ? 120 : 121); break;
    case Any::Kind::Integer: {
      int64_t i = v.as_integer();
      uint64_t mag = i < 0 ? uint64_t(0) - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
      // Decoder::read_var_int refuses magnitudes above this limit, so larger integers go out as
      // float64. They may lose low digits and come back as a double, not an integer.
      if (mag <= kMaxSafeInteger) {
        write_u8(125);
        write_var_int(i);
      } else {
        write_u8(123);
        write_float64(static_cast<double>(i));
      }
      break;
    }
    case Any::Kind::Float32: write_u8(124); write_float32(v.as_float32()); break;
    case Any::Kind::Float64: write_u8(123); write_float64(v.as_float64()); break;
    case Any::Kind::BigInt: write_u8(122); write_bigint64(v.as_bigint()); break;
    case Any::Kind::String: write_u8(119); write_var_string(v.as_string()); break;
    case Any::Kind::Object:
      write_u8(118);
      write_var_uint(v.as_object().size());
      // Entries keep the order they have in the object, so two objects with the same entries in
      // another order give different bytes.
      for (const auto& [k, val] : v.as_object()) {
        write_var_string(k);
        write_any(val);
      }
      break;
    case Any::Kind::Array:
      write_u8(117);
      write_var_uint(v.as_array().size());
      for (const auto& e : v.as_array()) write_any(e);
      break;
    case Any::Kind::Bytes: write_u8(116); write_var_uint8_array(v.as_bytes()); break;
  }
}

// ---- Decoder ----

Result<uint8_t> Decoder::read_u8() {
  if (pos_ >= data_.size()) return std::unexpected(error(Errc::unexpected_end));
  return data_[pos_++];
}

// Rejects anything above kMaxSafeInteger although the result type could hold more. Overflow errors
// point at the first byte of the number, not at the one that broke the limit.
Result<uint64_t> Decoder::read_var_uint() {
  uint64_t num = 0;
  int shift = 0;
  size_t start = pos_;
  while (pos_ < data_.size()) {
    uint8_t r = data_[pos_++];
    // Eight bytes carry 56 bits. A ninth is refused even if it adds only zeros, which also keeps
    // the shift below 64.
    if (shift >= 56) return std::unexpected(Error{Errc::int_overflow, start});
    num |= uint64_t(r & 0x7F) << shift;
    shift += 7;
    if (num > kMaxSafeInteger) return std::unexpected(Error{Errc::int_overflow, start});
    if (r < 0x80) return num;
  }
  return std::unexpected(error(Errc::unexpected_end));
}

Result<int64_t> Decoder::read_var_int(bool* negative_zero) {
  size_t start = pos_;
  if (pos_ >= data_.size()) return std::unexpected(error(Errc::unexpected_end));
  uint8_t r = data_[pos_++];
  uint64_t num = r & 0x3F;
  bool negative = (r & 0x40) != 0;
  int shift = 6;
  while (r & 0x80) {
    if (pos_ >= data_.size()) return std::unexpected(error(Errc::unexpected_end));
    r = data_[pos_++];
    // Six bits come from the first byte and seven from each of at most seven more, so num stays
    // under 55 bits and the negation below can't overflow.
    if (shift >= 55) return std::unexpected(Error{Errc::int_overflow, start});
    num |= uint64_t(r & 0x7F) << shift;
    shift += 7;
    if (num > kMaxSafeInteger) return std::unexpected(Error{Errc::int_overflow, start});
  }
  // Reported apart from the result because int64_t has no -0; read_any uses it to return the
  // double -0.0.
  if (negative_zero) *negative_zero = negative && num == 0;
  int64_t v = static_cast<int64_t>(num);
  return negative ? -v : v;
}

// Returns a view into the input, not a copy, so it's valid only as long as that buffer. When too
// few bytes are left, pos_ stays where it was.
Result<std::span<const uint8_t>> Decoder::read_raw(size_t n) {
  if (n > remaining()) return std::unexpected(error(Errc::unexpected_end));
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

Result<std::span<const uint8_t>> Decoder::read_var_uint8_array() {
  auto n = read_var_uint();
  if (!n) return std::unexpected(n.error());
  return read_raw(*n);
}

Result<std::string> Decoder::read_var_string() {
  // An invalid_utf8 error carries this offset, the start of the length prefix, not that of the bad
  // byte.
  size_t start = pos_;
  auto bytes = read_var_uint8_array();
  if (!bytes) return std::unexpected(bytes.error());
  std::string s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(s)) return std::unexpected(Error{Errc::invalid_utf8, start});
  return s;
}

namespace {
template <class U>
U get_be(std::span<const uint8_t> s) {
  U u = 0;
  for (uint8_t b : s) u = static_cast<U>((u << 8) | b);
  return u;
}
}  // namespace

Result<float> Decoder::read_float32() {
  auto s = read_raw(4);
  if (!s) return std::unexpected(s.error());
  return std::bit_cast<float>(get_be<uint32_t>(*s));
}

Result<double> Decoder::read_float64() {
  auto s = read_raw(8);
  if (!s) return std::unexpected(s.error());
  return std::bit_cast<double>(get_be<uint64_t>(*s));
}

Result<int64_t> Decoder::read_bigint64() {
  auto s = read_raw(8);
  if (!s) return std::unexpected(s.error());
  return static_cast<int64_t>(get_be<uint64_t>(*s));
}

namespace {
// JS objects keep one entry per key: a repeated key overwrites the value in its first place.
void dedupe_keys(Any::Object& obj) {
  if (obj.size() < 2) return;
  std::unordered_map<std::string, size_t> first;
  Any::Object out;
  out.reserve(obj.size());
  for (auto& [k, v] : obj) {
    // try_emplace copies k into the index, so k can still be moved into out afterwards. For a:1,
    // b:2, a:3 the third entry finds position 0 and the result is a:3, b:2.
    auto [it, fresh] = first.try_emplace(k, out.size());
    if (fresh) {
      out.emplace_back(std::move(k), std::move(v));
    } else {
      out[it->second].second = std::move(v);
    }
  }
  obj = std::move(out);
}
}  // namespace

// depth grows by one per enclosing object or array. The limit bounds the recursion, so deeply
// nested input ends in too_deep before it can exhaust the call stack.
Result<Any> Decoder::read_any(int depth) {
  if (depth > kMaxDepth) return std::unexpected(error(Errc::too_deep));
  auto tag = read_u8();
  if (!tag) return std::unexpected(tag.error());
  switch (*tag) {
    case 127: return Any{};
    case 126: return Any{nullptr};
    case 125: {
      bool neg0 = false;
      auto v = read_var_int(&neg0);
      if (!v) return std::unexpected(v.error());
      if (neg0) return Any{-0.0};
      return Any{*v};
    }
    case 124: {
      auto v = read_float32();
      if (!v) return std::unexpected(v.error());
      return Any{Any::Float32{*v}};
    }
    case 123: {
      auto v = read_float64();
      if (!v) return std::unexpected(v.error());
      return Any{*v};
    }
    case 122: {
      auto v = read_bigint64();
      if (!v) return std::unexpected(v.error());
      return Any{Any::BigInt{*v}};
    }
    case 121: return Any{false};
    case 120: return Any{true};
    case 119: {
      auto s = read_var_string();
      if (!s) return std::unexpected(s.error());
      return Any{std::move(*s)};
    }
    case 118: {
      auto n = read_var_uint();
      if (!n) return std::unexpected(n.error());
      // Every entry takes at least two bytes (empty key, one-byte value).
      if (*n > remaining() / 2) return std::unexpected(error(Errc::unexpected_end));
      Any::Object obj;
      obj.reserve(*n);
      for (uint64_t i = 0; i < *n; ++i) {
        auto k = read_var_string();
        if (!k) return std::unexpected(k.error());
        auto v = read_any(depth + 1);
        if (!v) return std::unexpected(v.error());
        obj.emplace_back(std::move(*k), std::move(*v));
      }
      dedupe_keys(obj);
      return Any{std::move(obj)};
    }
    case 117: {
      auto n = read_var_uint();
      if (!n) return std::unexpected(n.error());
      // An element takes at least its tag byte, so a larger count can't be met. Checking first
      // keeps a false count from reserving huge amounts of memory.
      if (*n > remaining()) return std::unexpected(error(Errc::unexpected_end));
      Any::Array arr;
      arr.reserve(*n);
      for (uint64_t i = 0; i < *n; ++i) {
        auto v = read_any(depth + 1);
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
      }
      return Any{std::move(arr)};
    }
    case 116: {
      auto b = read_var_uint8_array();
      if (!b) return std::unexpected(b.error());
      return Any{Any::Bytes(b->begin(), b->end())};
    }
    // read_u8 has already moved past the tag, so the offset steps back to point at it.
    default: return std::unexpected(Error{Errc::unknown_tag, pos_ - 1});
  }
}

}  // namespace ycrdt
