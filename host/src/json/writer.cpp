/*
 * Writes JSON text piece by piece onto the end of a caller's string. Each value or key first
 * passes through before_value, which places the comma and line break, while levels_ keeps one
 * entry per open container and after_key_ marks that a key is waiting for its value. Calls must
 * nest as the JSON does, since nothing here checks their order.
 */
#include "json/writer.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrin_host::json {

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      // The loop relies on next moving pos past the whole sequence, so this branch must skip the
      // ++pos below.
      utf8::append(out, utf8::next(text, pos));
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * levels_.size(), ' ');
}

void Writer::before_value() {
  // The key has already placed the comma and indent, so its value follows on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::close(char bracket) {
  // Read before the pop, after which back() would be the parent level. A container must be open.
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent();
  out_.push_back(bracket);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({true});
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({false});
}

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
}

void Writer::unsigned_int(std::uint64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace tavrin_host::json
