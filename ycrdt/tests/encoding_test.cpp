// lib0 encoding: integers, strings, every Any tag, JSON text, and hostile input.
#include "ycrdt/encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ycrdt::Any;
using ycrdt::Decoder;
using ycrdt::Encoder;
using ycrdt::Errc;
using Bytes = std::vector<uint8_t>;

// The decoder reads the fixed bytes, not the encoder's output, so the same mistake made in both
// directions cannot cancel out.
TEST(VarUint, EncodesAndDecodesAtTheByteBoundaries) {
  struct Case {
    uint64_t value;
    // Seven bits go in each byte, lowest group first, with the high bit set on every byte but the
    // last. For 300 the low seven bits are 0x2c, written as 0xac, and 300 >> 7 leaves 0x02. The
    // largest case is 2^53 - 1: seven full bytes carry 49 bits and the last four bits make 0x0f.
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7f}},
      {128, {0x80, 0x01}},
      {300, {0xac, 0x02}},
      {16384, {0x80, 0x80, 0x01}},
      {(uint64_t{1} << 53) - 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f}},
  };
  for (const auto& c : cases) {
    Encoder e;
    e.write_var_uint(c.value);
    EXPECT_EQ(e.data(), c.bytes) << c.value;
    Decoder d(c.bytes);
    auto v = d.read_var_uint();
    ASSERT_TRUE(v) << c.value;
    EXPECT_EQ(*v, c.value);
    EXPECT_TRUE(d.at_end());
  }
}

TEST(VarUint, RefusesValuesPastTheSafeRangeAndTruncation) {
  // The eighth byte starts at bit 49, so 0x10 sets bit 53, one past the largest value accepted
  // above.
  Bytes too_big = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10};  // 2^53
  Decoder d1(too_big);
  ASSERT_FALSE(d1.read_var_uint());
  // A fresh decoder repeats the read from the first byte, wherever the failed read left d1.
  Decoder d1b(too_big);
  EXPECT_EQ(d1b.read_var_uint().error().code, Errc::int_overflow);
  // Every byte promises another one. The overflow has to be reported before the 20 bytes run out,
  // or the code would be unexpected_end.
  Bytes endless(20, 0xff);
  Decoder d2(endless);
  EXPECT_EQ(d2.read_var_uint().error().code, Errc::int_overflow);
  Bytes cut = {0x80};
  Decoder d3(cut);
  EXPECT_EQ(d3.read_var_uint().error().code, Errc::unexpected_end);
}

// The first byte holds a continuation bit (0x80), a sign bit (0x40) and six bits of magnitude;
// later bytes hold seven. For -64 the low six bits are zero, giving 0xc0, and 64 >> 6 gives 0x01.
// That is why 63 fits in one byte and 64 does not.
TEST(VarInt, UsesSignMagnitudeIncludingNegativeZero) {
  struct Case {
    int64_t value;
    // An int64_t cannot hold negative zero, so this flag carries the sign when the value is 0. It
    // is not a general sign flag: -1 expects false.
    bool neg0;
    Bytes bytes;
  } cases[] = {
      {0, false, {0x00}},       {0, true, {0x40}},         {1, false, {0x01}},
      {-1, false, {0x41}},      {63, false, {0x3f}},       {64, false, {0x80, 0x01}},
      {-64, false, {0xc0, 0x01}}, {-8191, false, {0xff, 0x7f}}, {8192, false, {0x80, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    Encoder e;
    e.write_var_int(c.value, c.neg0);
    EXPECT_EQ(e.data(), c.bytes) << c.value;
    Decoder d(c.bytes);
    bool neg0 = false;
    auto v = d.read_var_int(&neg0);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(neg0, c.neg0) << c.value;
  }
}

TEST(VarString, RoundTripsUtf8AndRefusesInvalidBytes) {
  Encoder e;
  e.write_var_string(std::string_view("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  Decoder d(e.data());
  auto s = d.read_var_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "h\xC3\xA9llo \xF0\x9F\x98\x80");

  // Each length prefix matches the bytes that follow, so only the UTF-8 check can fail: a byte
  // that never occurs in UTF-8, an overlong NUL, an encoded surrogate (U+D800) and a three-byte
  // sequence cut after two.
  for (Bytes bad : {Bytes{0x01, 0xff}, Bytes{0x02, 0xc0, 0x80}, Bytes{0x03, 0xed, 0xa0, 0x80}, Bytes{0x02, 0xe2, 0x82}}) {
    Decoder db(bad);
    auto r = db.read_var_string();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::invalid_utf8);
  }
}

TEST(VarString, LoneSurrogatesAreWrittenAsReplacementCharacters) {
  Encoder e;
  // The 'b' keeps the high and low halves apart; side by side they would form a valid pair.
  std::u16string s = {u'a', char16_t(0xD83D), u'b', char16_t(0xDE00)};
  e.write_var_string(std::u16string_view(s));
  // The length counts UTF-8 bytes, not UTF-16 units: 1 + 3 + 1 + 3 = 8, from four units.
  Bytes want = {0x08, 'a', 0xEF, 0xBF, 0xBD, 'b', 0xEF, 0xBF, 0xBD};
  EXPECT_EQ(e.data(), want);
}

TEST(Any, EveryTagHasItsLib0Bytes) {
  struct Case {
    const char* name;
    Any value;
    Bytes bytes;
  };
  // One tag byte comes first, then the payload. Floats and bigints are big-endian, so 1.5f is 3f
  // c0 00 00 and -2 is eight bytes of two's complement. Integers use the signed form tested above:
  // -70 has low six bits 6, giving 0xc6, then 70 >> 6 = 1.
  Case cases[] = {
      {"undefined", Any{}, {127}},
      {"null", Any{nullptr}, {126}},
      {"integer", Any{5}, {125, 0x05}},
      {"negative integer", Any{-70}, {125, 0xc6, 0x01}},
      {"float32", Any{Any::Float32{1.5f}}, {124, 0x3f, 0xc0, 0x00, 0x00}},
      {"float64", Any{0.1}, {123, 0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a}},
      {"bigint", Any{Any::BigInt{-2}}, {122, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
      {"false", Any{false}, {121}},
      {"true", Any{true}, {120}},
      {"string", Any{"a"}, {119, 0x01, 'a'}},
      {"object", Any{Any::Object{{"a", Any{1}}, {"b", Any{nullptr}}}}, {118, 0x02, 0x01, 'a', 125, 0x01, 0x01, 'b', 126}},
      {"array", Any{Any::Array{Any{1}, Any{"x"}}}, {117, 0x02, 125, 0x01, 119, 0x01, 'x'}},
      {"bytes", Any{Any::Bytes{1, 2}}, {116, 0x02, 0x01, 0x02}},
  };
  for (const auto& c : cases) {
    Encoder e;
    e.write_any(c.value);
    EXPECT_EQ(e.data(), c.bytes) << c.name;
    Decoder d(c.bytes);
    auto v = d.read_any();
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(*v, c.value) << c.name;
    EXPECT_TRUE(d.at_end()) << c.name;
  }
}

TEST(Any, IntegralFloat64StaysAFloat) {
  // Date.now() as JS writes it.
  Bytes now = {123, 0x42, 0x78, 0xbc, 0xfe, 0x56, 0x80, 0x00, 0x00};
  Decoder d(now);
  auto v = d.read_any();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind(), Any::Kind::Float64);
  // The same number as an integer compares unequal, because the kind is part of equality even
  // where the JSON text has no decimal point.
  EXPECT_NE(*v, Any{int64_t(v->as_float64())});
  EXPECT_EQ(v->to_json(), "1700000000000");

  // An integer tag followed by a set sign bit and zero magnitude. The integer kind has no negative
  // zero, so the decoder must answer with a float.
  Bytes neg0 = {125, 0x40};
  Decoder d2(neg0);
  auto z = d2.read_any();
  ASSERT_TRUE(z);
  ASSERT_EQ(z->kind(), Any::Kind::Float64);
  // Comparing with 0.0 would not do here, since -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(z->as_float64()));
}

TEST(Any, RepeatedObjectKeysKeepTheFirstPlaceAndTheLastValue) {
  // The entries are a=1, b=2, a=3: the second a replaces the value but does not move behind b.
  Bytes b = {118, 0x03, 0x01, 'a', 125, 0x01, 0x01, 'b', 125, 0x02, 0x01, 'a', 125, 0x03};
  Decoder d(b);
  auto v = d.read_any();
  ASSERT_TRUE(v);
  // Object equality depends on order, so this checks the place of each key as well as its value.
  EXPECT_EQ(*v, (Any{Any::Object{{"a", Any{3}}, {"b", Any{2}}}}));
}

// The array count decodes to 2^32 - 1 with no element after it. A decoder that reserved space by
// the count would ask for all of that before noticing the input had ended.
TEST(Any, HostileInputFailsWithoutLargeAllocations) {
  struct Case {
    const char* name;
    Bytes bytes;
    Errc code;
  } cases[] = {
      {"unknown tag", {115}, Errc::unknown_tag},
      {"empty", {}, Errc::unexpected_end},
      {"huge array count", {117, 0xff, 0xff, 0xff, 0xff, 0x0f}, Errc::unexpected_end},
      {"huge object count", {118, 0xff, 0xff, 0xff, 0x7a}, Errc::unexpected_end},
      {"huge byte count", {116, 0xff, 0xff, 0xff, 0x7a}, Errc::unexpected_end},
      {"cut float64", {123, 0x00, 0x00}, Errc::unexpected_end},
      {"cut string", {119, 0x05, 'a'}, Errc::unexpected_end},
  };
  for (const auto& c : cases) {
    Decoder d(c.bytes);
    auto v = d.read_any();
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().code, c.code) << c.name;
  }
  // This is 10000 arrays of one element around a null. The bytes are well formed, so depth is the
  // only ground for refusal; unlimited recursion could exhaust the stack.
  Bytes deep;
  for (int i = 0; i < 10000; ++i) {
    deep.push_back(117);
    deep.push_back(1);
  }
  deep.push_back(126);
  Decoder d(deep);
  auto v = d.read_any();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code, Errc::too_deep);
}

TEST(Json, WritesAsJsonStringifyDoes) {
  struct Case {
    // An undefined member is left out of an object but becomes null in an array, where leaving it
    // out would shift the later elements. Exponents start at 1e21 and below 1e-6, negative zero
    // loses its sign, and bytes become an object keyed by index.
    Any value;
    const char* json;
  } cases[] = {
      {Any{Any::Object{{"a", Any{}}, {"b", Any{1}}}}, R"({"b":1})"},
      {Any{Any::Array{Any{}, Any{true}}}, "[null,true]"},
      {Any{1e21}, "1e+21"},
      {Any{1.5e-7}, "1.5e-7"},
      {Any{0.000001}, "0.000001"},
      {Any{123.456}, "123.456"},
      {Any{-0.0}, "0"},
      {Any{100.0}, "100"},
      {Any{Any::Float32{0.5f}}, "0.5"},
      {Any{"q\"\\\n\x01"}, R"("q\"\\\n\u0001")"},
      {Any{Any::Bytes{7, 8}}, R"({"0":7,"1":8})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_json(), c.json);
}

TEST(Json, ParsesIntegersApartFromFloats) {
  auto v = ycrdt::parse_json(R"( {"i": 12, "f": 12.0, "e": 1e2, "s": "\ud83d\ude00\n", "a": [true, null, -3]} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("i"), Any{12});
  EXPECT_EQ(v->find("f")->kind(), Any::Kind::Float64);
  EXPECT_EQ(v->find("e")->kind(), Any::Kind::Float64);
  EXPECT_EQ(v->find("s")->as_string(), "\xF0\x9F\x98\x80\n");
  EXPECT_EQ(*v->find("a"), (Any{Any::Array{Any{true}, Any{nullptr}, Any{-3}}}));

  for (const char* bad : {"", "{", "[1,]", "01", "\"\\x\"", "tru", "1 2", "{\"a\" 1}"})
    EXPECT_FALSE(ycrdt::parse_json(bad)) << bad;
  // The brackets are also never closed, so too_deep shows that the depth limit is hit before the
  // end of input is.
  std::string deep(1000, '[');
  EXPECT_EQ(ycrdt::parse_json(deep).error().code, Errc::too_deep);
}

TEST(Any, SameAsComparesObjectsAsMaps) {
  // Both levels list their keys in the opposite order to b, so same_as must ignore order in nested
  // objects too, while operator== must not.
  Any a{Any::Object{{"x", Any{1}}, {"y", Any{Any::Object{{"p", Any{true}}, {"q", Any{nullptr}}}}}}};
  Any b{Any::Object{{"y", Any{Any::Object{{"q", Any{nullptr}}, {"p", Any{true}}}}}, {"x", Any{1}}}};
  EXPECT_TRUE(a.same_as(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.same_as(Any{Any::Object{{"x", Any{1.0}}}}));
}

}  // namespace
