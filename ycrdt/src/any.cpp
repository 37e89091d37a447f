/*
 * Holds the parts of Any that walk its value: number conversion, key lookup, deep comparison, and
 * JSON text in both directions. Writing goes from to_json into append_json, which recurses through
 * arrays and objects and appends to one shared string, with numbers laid out as JavaScript prints
 * them. Reading goes from parse_json into a JsonParser, where value() picks a branch by the first
 * character and calls itself for nested values. The parser's methods share one cursor, and a
 * failure is handed up unchanged to the caller with the position where it was found.
 */
#include "ycrdt/any.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ycrdt/encoding.hpp"

namespace ycrdt {

// Kinds that hold no number, strings and booleans among them, give 0, so a caller that must tell
// them from a real zero has to check kind() first. A large Integer or BigInt is rounded to the
// nearest double.
double Any::number() const {
  switch (kind()) {
    case Kind::Integer: return static_cast<double>(as_integer());
    case Kind::Float32: return as_float32();
    case Kind::Float64: return as_float64();
    case Kind::BigInt: return static_cast<double>(as_bigint());
    default: return 0;
  }
}

// A linear scan that returns the first match. The pointer refers to the value inside this object,
// so it lasts only as long as that object is left unchanged.
const Any* Any::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

// Deep equality in which kinds must match first, so an Integer 1 and a Float64 1.0 differ. Arrays
// compare by position, objects without regard to member order.
bool Any::same_as(const Any& other) const {
  if (kind() != other.kind()) return false;
  if (is_array()) {
    const auto& a = as_array();
    const auto& b = other.as_array();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!a[i].same_as(b[i])) return false;
    return true;
  }
  if (is_object()) {
    const auto& a = as_object();
    const auto& b = other.as_object();
    // With keys unique on both sides, equal sizes plus finding each key of a in other is enough;
    // there is no need to check the reverse direction.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      const Any* w = other.find(k);
      if (!w || !v.same_as(*w)) return false;
    }
    return true;
  }
  return *this == other;
}

namespace {

// Number.prototype.toString for finite doubles; NaN and infinities become null in JSON.
void append_js_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Catches negative zero too, since -0.0 == 0, so the sign is dropped as JavaScript does.
  if (d == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // 1234.5 becomes "1.2345e+03", which leaves digits "12345", exp 3, k = 5 and n = 4 below.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  int k = static_cast<int>(digits.size());
  int n = exp + 1;  // position of the decimal point
  if (neg) out += '-';
  // Whole numbers of up to 21 digits are padded with zeros: 1500 has digits "15" and n = 4, so two
  // zeros follow. 1e21 has n = 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: "12345" with n = 4 gives 1234.5.
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions get -n zeros after the point: 0.00015 has digits "15" and n = -3, giving
    // "0." then "000" then "15". 1e-7 has n = -6 and takes the exponent form instead.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += (n - 1 >= 0) ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the test for
    // control characters below; as unsigned it is copied through unescaped.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_json(std::string& out, const Any& v) {
  switch (v.kind()) {
    case Any::Kind::Undefined:
    case Any::Kind::Null: out += "null"; break;
    case Any::Kind::Boolean: out += v.as_bool() ? "true" : "false"; break;
    case Any::Kind::Integer: out += std::to_string(v.as_integer()); break;
    case Any::Kind::BigInt: out += std::to_string(v.as_bigint()); break;
    // The float is widened first, so the digits are those of the double: 0.1f prints as
    // 0.10000000149011612.
    case Any::Kind::Float32: append_js_number(out, v.as_float32()); break;
    case Any::Kind::Float64: append_js_number(out, v.as_float64()); break;
    case Any::Kind::String: append_json_string(out, v.as_string()); break;
    // Bytes are written as an object keyed by index, as JSON.stringify does for a Uint8Array: the
    // bytes 7 and 9 give {"0":7,"1":9}.
    case Any::Kind::Bytes: {
      out += '{';
      const auto& b = v.as_bytes();
      for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += ',';
        out += '"' + std::to_string(i) + "\":" + std::to_string(b[i]);
      }
      out += '}';
      break;
    }
    case Any::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_json(out, e);
      }
      out += ']';
      break;
    }
    case Any::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        // An undefined member is left out, while an undefined array element becomes null to keep
        // later positions. The skip comes before first is cleared, so no stray comma appears.
        if (e.is_undefined()) continue;
        if (!first) out += ',';
        first = false;
        append_json_string(out, k);
        out += ':';
        append_json(out, e);
      }
      out += '}';
      break;
    }
  }
}

// Recursive descent over a view, so the text must outlive the parser. The cursor only moves
// forward, which makes an instance good for one parse() call.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}

  Result<Any> parse() {
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    // Only whitespace may follow the top value; "1 2" fails here.
    if (i_ != s_.size()) return fail();
    return v;
  }

 private:
  std::unexpected<Error> fail(Errc code = Errc::invalid_json) { return std::unexpected(Error{code, i_}); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  Result<Any> value(int depth) {
    // The top value has depth 0, so a value nested kMaxDepth levels down is still accepted and the
    // next level is refused. This bounds the recursion on the call stack.
    if (depth > kMaxDepth) return fail(Errc::too_deep);
    skip_ws();
    if (i_ >= s_.size()) return fail();
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      Any::Object obj;
      skip_ws();
      // The only place where a brace may close without a member before it. After a comma the loop
      // demands a key, so {"a":1,} fails in string().
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return Any{std::move(obj)};
      }
      while (true) {
        skip_ws();
        auto k = string();
        if (!k) return std::unexpected(k.error());
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != ':') return fail();
        ++i_;
        auto v = value(depth + 1);
        if (!v) return v;
        // A repeated key takes the last value but keeps its first position: {"a":1,"b":2,"a":3}
        // gives a = 3, then b = 2. This also keeps keys unique, which same_as relies on.
        bool replaced = false;
        for (auto& [ok, ov] : obj)
          if (ok == *k) {
            ov = std::move(*v);
            replaced = true;
            break;
          }
        if (!replaced) obj.emplace_back(std::move(*k), std::move(*v));
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return Any{std::move(obj)};
        }
        return fail();
      }
    }
    if (c == '[') {
      ++i_;
      Any::Array arr;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return Any{std::move(arr)};
      }
      while (true) {
        // After a comma a value must follow: in [1,] the bracket reaches number(), which finds no
        // digit and fails.
        auto v = value(depth + 1);
        if (!v) return v;
        arr.push_back(std::move(*v));
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return Any{std::move(arr)};
        }
        return fail();
      }
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return Any{std::move(*s)};
    }
    // What follows the word is not checked here; in "truex" the caller meets the x where it
    // expects a separator or the end.
    if (literal("true")) return Any{true};
    if (literal("false")) return Any{false};
    if (literal("null")) return Any{nullptr};
    return number();
  }

  Result<Any> number() {
    size_t start = i_;
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits) return fail();
    // Refuses leading zeros such as 01 and -01, while 0 and -0 pass.
    if (s_[digits] == '0' && i_ - digits > 1) return fail();
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      size_t f = ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == f) return fail();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      size_t f = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == f) return fail();
    }
    std::string_view text = s_.substr(start, i_ - start);
    // "-0" goes to the double path because an integer cannot keep its sign. An integer that
    // overflows int64_t or lies beyond kMaxSafeInteger also falls through to a double, while 1.0
    // and 1e2 are doubles from the start.
    if (integral && text != "-0") {
      int64_t v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc{} && r.ptr == text.data() + text.size() && v <= int64_t(kMaxSafeInteger) &&
          v >= -int64_t(kMaxSafeInteger))
        return Any{v};
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    else if (r.ec != std::errc{}) return fail();
    return Any{d};
  }

  Result<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return fail();
    ++i_;
    std::string out;
    std::u16string pending;  // \u escapes, joined so surrogate pairs combine
    // Must run before anything else is appended to out, or text after an escape would land ahead
    // of it.
    auto flush = [&] {
      if (!pending.empty()) {
        out += utf16_to_utf8(pending);
        pending.clear();
      }
    };
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') {
        flush();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail();
      if (c != '\\') {
        flush();
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return fail();
      char e = s_[i_++];
      if (e == 'u') {
        if (i_ + 4 > s_.size()) return fail();
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          char h = s_[i_++];
          cp <<= 4;
          if (h >= '0' && h <= '9') cp |= uint32_t(h - '0');
          else if (h >= 'a' && h <= 'f') cp |= uint32_t(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') cp |= uint32_t(h - 'A' + 10);
          else return fail();
        }
        pending.push_back(static_cast<char16_t>(cp));
        continue;
      }
      flush();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return fail();
      }
    }
    return fail();
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string Any::to_json() const {
  std::string out;
  append_json(out, *this);
  return out;
}

Result<Any> parse_json(std::string_view text) { return JsonParser(text).parse(); }

}  // namespace ycrdt
