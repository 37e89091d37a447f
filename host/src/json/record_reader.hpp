#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "util/io_error.hpp"

namespace tavrin_host::json {

// Input that ends before the value is complete is told apart from every other fault,
// so a cut-off file can be treated differently from a damaged one.
enum class ErrorKind { InvalidData, UnexpectedEof };

struct Error {
  ErrorKind kind;
  std::string message;  // a description followed by " at line {} column {}"
};

template <typename T>
using Result = std::expected<T, Error>;

// Error codes of the I/O errors made from reader errors.
enum class ReadErrc { invalid_data = 1, unexpected_eof = 2 };
const std::error_category& read_category();
IoError to_io_error(const Error& error);
bool is_invalid_data(const IoError& error);
bool is_unexpected_eof(const IoError& error);

// A strict pull reader over one JSON text. Containers nest at most kMaxDepth deep.
class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  enum class Shape { Object, Array, Other };
  // The shape of the next value, after white space; fails at the end of input.
  Result<Shape> peek_shape();

  Result<std::string> read_string();
  // An integer in 0..max; `type_name` names the expected type in errors ("u32").
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view type_name);
  Result<bool> read_bool();
  // Consumes a null when one comes next and says whether it did.
  Result<bool> take_null();
  Result<void> skip_value();
  // Only white space may remain.
  Result<void> finish();

  // Containers: `begin_*` consumes the opening bracket (the caller has checked the shape);
  // `next_*` handles separators and consumes the closing bracket when the container ends.
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key(bool& first);
  Result<void> begin_array();
  Result<bool> next_element(bool& first);

  // "invalid type: {found}, expected {expected}", describing (and consuming) the next value.
  Error invalid_type(std::string_view expected);
  // An error placed after the input consumed so far.
  Error error_here(std::string_view description) const;
  // An error placed on the next unread byte.
  Error error_at_next(std::string_view description) const;

 private:
  Error syntax(std::string_view description) const;
  Error eof(std::string_view description) const;
  Error at(std::size_t position, ErrorKind kind, std::string_view description) const;
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  Result<std::string> string_body(bool validate_only);
  Result<std::string_view> number_literal();
  Result<void> literal(std::string_view word);
  Result<void> enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// One key of a record. `Nullable` keys may be absent or null (both mean none);
// `Defaulted` keys may be absent, but null is a wrong type for them.
enum class Presence { Required, Nullable, Defaulted };

struct Field {
  std::string_view name;
  Presence presence;
  std::function<Result<void>(Reader&)> read;
};

// Reads one record: an object whose keys may come in any order (unknown keys skipped, a known key
// given twice refused, a missing required key refused, naming the first in field order), or an
// array of the values in field order whose trailing non-required values may be missing.
// `expected` names the record in type errors.
Result<void> read_record(Reader& reader, std::string_view expected, std::span<const Field> fields);

// Field makers for the common value types.
Field string_field(std::string_view name, std::string& out);
Field optional_string_field(std::string_view name, std::optional<std::string>& out);
Field unsigned_field(std::string_view name, std::uint64_t max, std::string_view type_name,
                     std::function<void(std::uint64_t)> store);
Field bool_field(std::string_view name, Presence presence, bool& out);

}  // namespace tavrin_host::json
