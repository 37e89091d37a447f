// Any: the JSON-like value type of the lib0 encoding ("any" values stored in shared types).
//
// Integers, float32, float64 and bigints are kept apart, so a value written by JS as a
// float64 (Date.now() for example) stays a float64 here even when it is integral.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ycrdt {

class Any {
 public:
  struct Undefined {
    bool operator==(const Undefined&) const = default;
  };
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Float32 {
    float value;
    bool operator==(const Float32&) const = default;
  };
  struct BigInt {
    int64_t value;
    bool operator==(const BigInt&) const = default;
  };
  using Bytes = std::vector<uint8_t>;
  using Array = std::vector<Any>;
  // Key order is kept as written (JS object order).
  using Object = std::vector<std::pair<std::string, Any>>;

  enum class Kind : uint8_t { Undefined, Null, Boolean, Integer, Float32, Float64, BigInt, String, Bytes, Array, Object };

  Any() : v_(Undefined{}) {}
  Any(Undefined) : v_(Undefined{}) {}
  Any(Null) : v_(Null{}) {}
  Any(std::nullptr_t) : v_(Null{}) {}
  Any(bool b) : v_(b) {}
  Any(int i) : v_(int64_t{i}) {}
  Any(int64_t i) : v_(i) {}
  Any(Float32 f) : v_(f) {}
  Any(double d) : v_(d) {}
  Any(BigInt b) : v_(b) {}
  Any(std::string s) : v_(std::move(s)) {}
  Any(std::string_view s) : v_(std::string(s)) {}
  Any(const char* s) : v_(std::string(s)) {}
  Any(Bytes b) : v_(std::move(b)) {}
  Any(Array a) : v_(std::move(a)) {}
  Any(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_undefined() const { return kind() == Kind::Undefined; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_float64() const { return kind() == Kind::Float64; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_bytes() const { return kind() == Kind::Bytes; }

  // Accessors; the caller checks kind() first.
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_integer() const { return std::get<int64_t>(v_); }
  float as_float32() const { return std::get<Float32>(v_).value; }
  double as_float64() const { return std::get<double>(v_); }
  int64_t as_bigint() const { return std::get<BigInt>(v_).value; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Bytes& as_bytes() const { return std::get<Bytes>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Any number (integer, float32, float64, bigint) as a double; 0 otherwise.
  double number() const;
  // First value under `key` of an object, or nullptr.
  const Any* find(std::string_view key) const;

  // Exact equality: kinds must match (1 != 1.0), objects compare in order.
  bool operator==(const Any& other) const { return v_ == other.v_; }
  // Like ==, but objects compare as maps (key order ignored) at every depth.
  bool same_as(const Any& other) const;

  // JSON text as JSON.stringify writes it: undefined members are left out, undefined in arrays
  // becomes null, bytes become an object of index keys, bigints print as integers, and numbers
  // use the shortest round-trip form (an integral float64 prints like an integer).
  std::string to_json() const;

 private:
  std::variant<Undefined, Null, bool, int64_t, Float32, double, BigInt, std::string, Bytes, Array, Object> v_;
};

}  // namespace ycrdt
