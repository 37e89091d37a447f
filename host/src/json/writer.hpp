#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_host::json {

// Appends `text` as a JSON string: quotation mark, backslash and control characters escaped,
// everything else as it is (ill-formed UTF-8 becomes U+FFFD, so the output always parses).
void append_string(std::string& out, std::string_view text);

// Streams JSON into a string, either compact (no white space at all) or pretty (two-space
// indent, one member per line, empty containers as "[]" and "{}", no final newline).
class Writer {
 public:
  enum class Style { Compact, Pretty };

  Writer(std::string& out, Style style) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view value);
  void unsigned_int(std::uint64_t value);
  void boolean(bool value);
  void null();

 private:
  struct Level {
    bool object;
    bool empty = true;
  };
  void before_value();
  void close(char bracket);
  void newline_indent();

  std::string& out_;
  Style style_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace tavrin_host::json
