// lib0 binary encoding: variable-length integers, strings, byte arrays and Any values.
//
// Decoder reads are bounds-checked and return errors; nothing throws. A decoder never
// reserves memory from a count larger than the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ycrdt/any.hpp"

namespace ycrdt {

enum class Errc : uint8_t {
  unexpected_end,   // input ended inside a value
  int_overflow,     // integer wider than 53 bits (JS safe range) or clock past it
  invalid_utf8,     // string bytes are not UTF-8
  unknown_tag,      // unknown Any tag, content kind or type kind
  too_deep,         // nesting deeper than kMaxDepth
  invalid_json,     // embedded JSON text does not parse
  malformed,        // structurally inconsistent input
};

struct Error {
  Errc code;
  size_t offset = 0;  // byte offset in the input where reading failed
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Deepest nesting accepted for Any values and embedded JSON.
inline constexpr int kMaxDepth = 64;
// Largest integer a JS number holds exactly; varUints and clocks above it are refused.
inline constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

// Writes `v` as a varUint into `out`; gives the bytes written (at most 10).
size_t encode_var_uint(uint64_t v, uint8_t (&out)[10]);

class Encoder {
 public:
  void write_u8(uint8_t v) { buf_.push_back(v); }
  void write_var_uint(uint64_t v);
  // Sign-magnitude varInt; negative_zero writes -0 (only meaningful with v == 0).
  void write_var_int(int64_t v, bool negative_zero = false);
  void write_var_string(std::string_view utf8);
  // A UTF-16 string written as UTF-8; lone surrogates become U+FFFD (as TextEncoder does).
  void write_var_string(std::u16string_view utf16);
  void write_var_uint8_array(std::span<const uint8_t> bytes);
  void write_raw(std::span<const uint8_t> bytes);
  void write_float32(float v);  // big-endian
  void write_float64(double v); // big-endian
  void write_bigint64(int64_t v);  // big-endian
  void write_any(const Any& v);

  void reserve(size_t n) { buf_.reserve(n); }
  size_t size() const { return buf_.size(); }
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<uint8_t> buf_;
};

class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> data) : data_(data) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }

  Result<uint8_t> read_u8();
  Result<uint64_t> read_var_uint();
  // negative_zero (optional) is set when the encoding was -0.
  Result<int64_t> read_var_int(bool* negative_zero = nullptr);
  Result<std::string> read_var_string();
  // A view into the input (valid as long as the input).
  Result<std::span<const uint8_t>> read_var_uint8_array();
  Result<std::span<const uint8_t>> read_raw(size_t n);
  Result<float> read_float32();
  Result<double> read_float64();
  Result<int64_t> read_bigint64();
  Result<Any> read_any() { return read_any(0); }

  Error error(Errc code) const { return Error{code, pos_}; }

 private:
  Result<Any> read_any(int depth);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// UTF-8 <-> UTF-16 helpers shared by the engine and its callers.
// Invalid UTF-8 and lone surrogates map to U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
bool is_valid_utf8(std::string_view s);
// Number of UTF-16 code units of a UTF-8 string.
size_t utf16_length(std::string_view utf8);

// JSON text <-> Any (used for the JSON, embed and format contents of updates).
// Numbers without fraction or exponent that fit 53 bits parse as integers, others as float64.
Result<Any> parse_json(std::string_view text);

}  // namespace ycrdt
