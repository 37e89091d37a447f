/*
 * Parses one JSON text in a single forward pass and fills caller-owned variables from records
 * described as field lists. The read methods share one byte offset: each skips white space, then
 * consumes what it recognises, while nesting is counted up at an opening bracket and down when its
 * closing one is consumed. A record is read by looking at its shape, then pulling keys or elements
 * in a loop and handing each value to its field's callback. Errors come back as values carrying a
 * line and column, and nothing rewinds the offset after one, so the first error ends the read.
 */
#include "json/record_reader.hpp"

#include "util/ascii.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tavrin_host::json {
namespace {

class ReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "json record"; }
  // Any value other than unexpected_eof reads as invalid data, so a new ReadErrc needs its own
  // branch here.
  std::string message(int value) const override {
    return value == static_cast<int>(ReadErrc::unexpected_eof) ? "unexpected end of file" : "invalid data";
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Error codes compare their categories by address, so all of them must refer to this single
// instance.
const std::error_category& read_category() {
  static const ReadCategory category;
  return category;
}

IoError to_io_error(const Error& error) {
  const auto code = error.kind == ErrorKind::UnexpectedEof ? ReadErrc::unexpected_eof : ReadErrc::invalid_data;
  return {std::error_code(static_cast<int>(code), read_category()), error.message};
}

// Value and category must both match, so an equal number from another category, such as a system
// error, is not taken for a reader error.
bool is_invalid_data(const IoError& error) {
  return error.code == std::error_code(static_cast<int>(ReadErrc::invalid_data), read_category());
}

bool is_unexpected_eof(const IoError& error) {
  return error.code == std::error_code(static_cast<int>(ReadErrc::unexpected_eof), read_category());
}

Error Reader::at(std::size_t position, ErrorKind kind, std::string_view description) const {
  position = std::min(position, text_.size());
  const auto consumed = text_.substr(0, position);
  const auto line = 1 + std::count(consumed.begin(), consumed.end(), '\n');
  const auto last_newline = consumed.rfind('\n');
  const auto column = last_newline == std::string_view::npos ? position : position - last_newline - 1;
  return {kind, fmt::format("{} at line {} column {}", description, line, column)};
}

// The extra one makes the offending byte part of the consumed text, which turns its zero-based
// offset into a one-based column. At the end of the text, at() clamps it.
Error Reader::syntax(std::string_view description) const {
  return at(pos_ + 1, ErrorKind::InvalidData, description);
}

// Uses the end of the text rather than pos_, because string_body can report a cut-off surrogate
// pair while a lone backslash is still unread.
Error Reader::eof(std::string_view description) const {
  return at(text_.size(), ErrorKind::UnexpectedEof, description);
}

Error Reader::error_at_next(std::string_view description) const { return syntax(description); }

// Without the extra one of syntax(), the column is that of the last consumed byte, which suits
// faults known only once a whole value or key has been read.
Error Reader::error_here(std::string_view description) const {
  return at(pos_, ErrorKind::InvalidData, description);
}

void Reader::skip_ws() {
  while (!at_end()) {
    const char c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Leaves the bracket unread, since begin_object and begin_array consume it. Other covers scalars
// as well as bytes that start no value; the read that follows tells them apart.
Result<Reader::Shape> Reader::peek_shape() {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  if (peek() == '{') return Shape::Object;
  if (peek() == '[') return Shape::Array;
  return Shape::Other;
}

// Reads a string whose opening quote is at pos_. With `validate_only` nothing is kept.
Result<std::string> Reader::string_body(bool validate_only) {
  std::string out;
  ++pos_;
  while (true) {
    if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
    // Where plain char is signed, bytes from 0x80 up would be negative and fall into the control
    // character check below, hence the cast.
    const auto byte = static_cast<unsigned char>(peek());
    if (byte == '"') {
      ++pos_;
      return out;
    }
    if (byte < 0x20) return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    if (byte == '\\') {
      ++pos_;
      if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
      const char e = peek();
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return std::unexpected(syntax("invalid escape"));
      }
      if (simple != 0) {
        ++pos_;
        if (!validate_only) out.push_back(simple);
        continue;
      }
      // Expects pos_ on the `u` and steps before each digit, so on success pos_ is just past the
      // fourth one. The surrogate code below relies on both positions.
      auto hex4 = [this]() -> Result<char32_t> {
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
          ++pos_;
          if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
          const int h = ascii::hex_digit_value(peek());
          if (h < 0) return std::unexpected(syntax("invalid escape"));
          v = v * 16 + static_cast<char32_t>(h);
        }
        ++pos_;
        return v;
      };
      auto unit = hex4();
      if (!unit) return std::unexpected(unit.error());
      char32_t c = *unit;
      if (c >= 0xDC00 && c <= 0xDFFF) return std::unexpected(error_here("lone trailing surrogate in hex escape"));
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u") {
          const auto rest = text_.substr(pos_);
          if (rest.empty() || rest == "\\") return std::unexpected(eof("EOF while parsing a string"));
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        // Steps over the backslash so that hex4 again starts on the `u`.
        ++pos_;
        auto low = hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
      }
      if (!validate_only) utf8::append(out, c);
      continue;
    }
    if (byte < 0x80) {
      ++pos_;
      if (!validate_only) out.push_back(static_cast<char>(byte));
      continue;
    }
    // A multi-byte sequence must be well formed: no overlong forms, no surrogates, at most U+10FFFF.
    std::size_t length = 0;
    // Only the second byte ever has a narrower range than 0x80..0xBF. After E0 or F0 a raised
    // minimum refuses overlong forms, after ED a lowered maximum refuses surrogates (ED A0 80
    // would be U+D800), and after F4 it keeps the value within U+10FFFF. Lead bytes C0, C1, F5 and
    // above, and stray continuation bytes match no branch.
    unsigned char low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return std::unexpected(syntax("invalid UTF-8 in a string"));
    }
    const std::size_t start = pos_;
    for (std::size_t i = 1; i < length; ++i) {
      ++pos_;
      if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
      const auto cont = static_cast<unsigned char>(peek());
      const unsigned char lo = i == 1 ? low : 0x80;
      const unsigned char hi = i == 1 ? high : 0xBF;
      if (cont < lo || cont > hi) return std::unexpected(syntax("invalid UTF-8 in a string"));
    }
    ++pos_;
    // Copied only after the whole sequence has passed, so `out` never holds part of a character.
    if (!validate_only) out.append(text_.substr(start, length));
  }
}

// The caller must have seen a minus or a digit at pos_. The result is a view into the text, not a
// copy, and no numeric range is checked.
Result<std::string_view> Reader::number_literal() {
  const std::size_t start = pos_;
  auto digits = [this]() -> Result<void> {
    if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(syntax("invalid number"));
    while (!at_end() && is_digit(peek())) ++pos_;
    return {};
  };
  if (peek() == '-') ++pos_;
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  // A leading zero stands alone: for 01 the literal is "0", and the 1 stays unread for the next
  // step to refuse as a missing separator or trailing characters.
  if (peek() == '0') {
    ++pos_;
  } else if (auto d = digits(); !d) {
    return std::unexpected(d.error());
  }
  if (!at_end() && peek() == '.') {
    ++pos_;
    if (auto d = digits(); !d) return std::unexpected(d.error());
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (auto d = digits(); !d) return std::unexpected(d.error());
  }
  return text_.substr(start, pos_ - start);
}

// Stops on the first byte that differs, so the error points at it. What follows the word is not
// looked at: for nullx the x is left to the next step.
Result<void> Reader::literal(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
    if (peek() != expected) return std::unexpected(syntax("invalid literal"));
    ++pos_;
  }
  return {};
}

// Scalars are consumed so they can be quoted in the message, which puts the error after them. A
// malformed scalar returns its own syntax error instead, as a type error would hide the real
// fault.
Error Reader::invalid_type(std::string_view expected) {
  skip_ws();
  if (at_end()) return eof("EOF while parsing a value");
  const std::size_t start = pos_;
  std::string found;
  const char c = peek();
  if (c == '"') {
    auto s = string_body(false);
    if (!s) return s.error();
    found = fmt::format("string \"{}\"", *s);
  } else if (c == '-' || is_digit(c)) {
    auto n = number_literal();
    if (!n) return n.error();
    const bool fractional = n->find_first_of(".eE") != std::string_view::npos;
    found = fmt::format("{} `{}`", fractional ? "floating point" : "integer", *n);
  } else if (c == 't' || c == 'f') {
    auto l = literal(c == 't' ? "true" : "false");
    if (!l) return l.error();
    found = fmt::format("boolean `{}`", c == 't' ? "true" : "false");
  } else if (c == 'n') {
    auto l = literal("null");
    if (!l) return l.error();
    found = "null";
  } else if (c == '{' || c == '[') {
    // A container is not read through; the error is placed just past its opening bracket.
    return at(start + 1, ErrorKind::InvalidData,
              fmt::format("invalid type: {}, expected {}", c == '{' ? "map" : "sequence", expected));
  } else {
    return syntax("expected value");
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<std::string> Reader::read_string() {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  if (peek() != '"') return std::unexpected(invalid_type("a string"));
  return string_body(false);
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view type_name) {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  if (peek() != '-' && !is_digit(peek())) return std::unexpected(invalid_type(type_name));
  auto lit = number_literal();
  if (!lit) return std::unexpected(lit.error());
  // Decided by spelling, not value: 1.0 and 1e3 are refused although both are whole numbers.
  if (lit->find_first_of(".eE") != std::string_view::npos) {
    return std::unexpected(error_here(fmt::format("invalid type: floating point `{}`, expected {}", *lit, type_name)));
  }
  const auto invalid_value = [&] {
    return error_here(fmt::format("invalid value: integer `{}`, expected {}", *lit, type_name));
  };
  // Catches -0 too, and guarantees that the loop below sees digits only.
  if (lit->front() == '-') return std::unexpected(invalid_value());
  std::uint64_t value = 0;
  for (const char d : *lit) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests before multiplying, so the sum cannot pass `max` or wrap. With max 255 and value 25, a
    // digit 5 gives (255 - 5) / 10 = 25 and is accepted; a digit 6 gives 24 and is refused.
    if (value > (max - digit) / 10) return std::unexpected(invalid_value());
    value = value * 10 + digit;
  }
  return value;
}

Result<bool> Reader::read_bool() {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  if (peek() == 't' || peek() == 'f') {
    const bool value = peek() == 't';
    if (auto l = literal(value ? "true" : "false"); !l) return std::unexpected(l.error());
    return value;
  }
  return std::unexpected(invalid_type("a boolean"));
}

Result<bool> Reader::take_null() {
  skip_ws();
  // End of input is not an error here; the read that follows reports it.
  if (at_end() || peek() != 'n') return false;
  if (auto l = literal("null"); !l) return std::unexpected(l.error());
  return true;
}

// Depth is checked before the bracket is consumed, so the error points at the bracket. 128 open
// containers pass and the 129th fails; next_key and next_element lower the count on closing.
Result<void> Reader::enter() {
  if (++depth_ > kMaxDepth) return std::unexpected(syntax("recursion limit exceeded"));
  ++pos_;
  return {};
}

Result<void> Reader::begin_object() { return enter(); }
Result<void> Reader::begin_array() { return enter(); }

// The caller starts with `first` true, keeps the same variable for the whole object, and must
// consume the value after each key before calling again. An empty optional means the object has
// been closed.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
  if (peek() == '}') {
    ++pos_;
    --depth_;
    return std::nullopt;
  }
  if (!first) {
    if (peek() != ',') return std::unexpected(syntax("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
    // The closing brace was already handled above, so one found here can only follow a comma, as
    // in {"a":1,}.
    if (peek() == '}') return std::unexpected(syntax("trailing comma"));
  }
  if (peek() != '"') return std::unexpected(syntax("key must be a string"));
  auto key = string_body(false);
  if (!key) return std::unexpected(key.error());
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
  if (peek() != ':') return std::unexpected(syntax("expected `:`"));
  ++pos_;
  first = false;
  return std::optional<std::string>(std::move(*key));
}

// True means only that an element is due, not that it is valid: for [,1] the comma is left for the
// value read to refuse.
Result<bool> Reader::next_element(bool& first) {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a list"));
  if (peek() == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (peek() != ',') return std::unexpected(syntax("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(eof("EOF while parsing a list"));
    if (peek() == ']') return std::unexpected(syntax("trailing comma"));
  }
  first = false;
  return true;
}

// Checks syntax as strictly as a real read, but not numeric ranges or repeated keys. It calls
// itself for nested values, and the depth limit in enter() bounds that recursion.
Result<void> Reader::skip_value() {
  skip_ws();
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  const char c = peek();
  if (c == '"') {
    auto s = string_body(true);
    if (!s) return std::unexpected(s.error());
    return {};
  }
  if (c == '-' || is_digit(c)) {
    auto n = number_literal();
    if (!n) return std::unexpected(n.error());
    return {};
  }
  if (c == 't') return literal("true");
  if (c == 'f') return literal("false");
  if (c == 'n') return literal("null");
  if (c == '{') {
    if (auto e = begin_object(); !e) return e;
    bool first = true;
    while (true) {
      auto key = next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      if (auto v = skip_value(); !v) return v;
    }
  }
  if (c == '[') {
    if (auto e = begin_array(); !e) return e;
    bool first = true;
    while (true) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto v = skip_value(); !v) return v;
    }
  }
  return std::unexpected(syntax("expected value"));
}

Result<void> Reader::finish() {
  skip_ws();
  if (!at_end()) return std::unexpected(syntax("trailing characters"));
  return {};
}

// Values are stored as they are read, so after a failure the fields already handled keep their new
// contents. Closing the record is left to next_key or next_element, and finish() is the caller's
// to call.
Result<void> read_record(Reader& reader, std::string_view expected, std::span<const Field> fields) {
  auto shape = reader.peek_shape();
  if (!shape) return std::unexpected(shape.error());

  // Null is taken before the callback runs, so a Nullable field's callback never meets one and its
  // target stays untouched.
  const auto read_field = [&reader](const Field& field) -> Result<void> {
    if (field.presence == Presence::Nullable) {
      auto null = reader.take_null();
      if (!null) return std::unexpected(null.error());
      if (*null) return {};
    }
    return field.read(reader);
  };

  if (*shape == Reader::Shape::Object) {
    if (auto e = reader.begin_object(); !e) return e;
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    while (true) {
      auto key = reader.next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == **key; });
      if (it == fields.end()) {
        if (auto s = reader.skip_value(); !s) return s;
        continue;
      }
      const auto index = static_cast<std::size_t>(it - fields.begin());
      // A key whose value was null has been marked too, so giving it again is refused. Unknown
      // keys are skipped before this point and may repeat.
      if (seen[index]) return std::unexpected(reader.error_here(fmt::format("duplicate field `{}`", it->name)));
      seen[index] = true;
      if (auto r = read_field(*it); !r) return r;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(reader.error_here(fmt::format("missing field `{}`", fields[i].name)));
      }
    }
    return {};
  }

  if (*shape == Reader::Shape::Array) {
    if (auto e = reader.begin_array(); !e) return e;
    // One past the last required field, hence the shortest length allowed; an optional field
    // before that one must still have its place filled, if only by null. For required, nullable,
    // required, defaulted it is 3, and an array of two fails with "invalid length 2, expected an
    // array of 3 to 4 values".
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::Required) required = i + 1;
    }
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (i < required) {
          const auto wanted = required == fields.size() ? fmt::format("{}", required)
                                                         : fmt::format("{} to {}", required, fields.size());
          return std::unexpected(
              reader.error_here(fmt::format("invalid length {}, expected an array of {} values", i, wanted)));
        }
        return {};
      }
      if (auto r = read_field(fields[i]); !r) return r;
    }
    // The loop ends without having seen the closing bracket when every field got a value; this
    // call consumes it, or finds a surplus element.
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(reader.error_at_next("trailing characters"));
    return {};
  }

  return std::unexpected(reader.invalid_type(expected));
}

// `out` is held by reference and `name` as a view, so both must outlive the Field. `out` is
// assigned only after a successful read.
Field string_field(std::string_view name, std::string& out) {
  return {name, Presence::Required, [&out](Reader& r) -> Result<void> {
            auto s = r.read_string();
            if (!s) return std::unexpected(s.error());
            out = std::move(*s);
            return {};
          }};
}

// When the key is absent or null, `out` keeps what it held, so it should be empty beforehand for
// that to mean none.
Field optional_string_field(std::string_view name, std::optional<std::string>& out) {
  return {name, Presence::Nullable, [&out](Reader& r) -> Result<void> {
            auto s = r.read_string();
            if (!s) return std::unexpected(s.error());
            out = std::move(*s);
            return {};
          }};
}

// `store` runs only once the value is known to be within `max`, so it can narrow to a type of that
// range without loss. `type_name` is kept as a view and must outlive the Field.
Field unsigned_field(std::string_view name, std::uint64_t max, std::string_view type_name,
                     std::function<void(std::uint64_t)> store) {
  return {name, Presence::Required, [max, type_name, store = std::move(store)](Reader& r) -> Result<void> {
            auto v = r.read_unsigned(max, type_name);
            if (!v) return std::unexpected(v.error());
            store(*v);
            return {};
          }};
}

// For a Defaulted key that is absent, `out` keeps its earlier value, so the caller sets the
// default before reading.
Field bool_field(std::string_view name, Presence presence, bool& out) {
  return {name, presence, [&out](Reader& r) -> Result<void> {
            auto b = r.read_bool();
            if (!b) return std::unexpected(b.error());
            out = *b;
            return {};
          }};
}

}  // namespace tavrin_host::json
