/*
 * Checks how a JSON body is matched against a table of fields, and which content types count as
 * JSON. A body that is not valid JSON must be refused as Syntax, and one that parses but does not
 * fit the table as Shape. An accepted body yields one slot per table entry, left empty for a null
 * or missing field.
 */
#include "http/json_body.hpp"

#include <gtest/gtest.h>

namespace tavrin_host::http_server {
namespace {

using Type = JsonField::Type;
using Kind = JsonBodyError::Kind;

// Each row gives name, type and whether the field is required. Row order fixes both the result
// index and the position in an array body, so moving a row changes what the tests read.
constexpr JsonField kPatch[] = {
    {"id", Type::String, true},
    {"name", Type::String, false},
    {"archived", Type::Boolean, false},
    {"media", Type::StringList, false},
};

TEST(ParseJsonFields, RefusalTable) {
  struct Case {
    std::string_view body;
    std::optional<Kind> refused;  // none: accepted
  };
  // Null passes for the optional name but not for the required id, and an unknown key such as
  // extra is ignored. An array of four values passes, yet an array holding just the id is refused.
  const Case cases[] = {
      {R"({"id":"a"})", std::nullopt},
      {R"({"name":"x","id":"a","extra":{"deep":[1,2]}})", std::nullopt},
      {R"({"id":"a","name":null})", std::nullopt},
      {R"(["a",null,true,["m"]])", std::nullopt},
      {R"(  {"id":"a"}  )", std::nullopt},
      {"", Kind::Syntax},
      {R"({"id":"a")", Kind::Syntax},
      {R"({"id":"a"} x)", Kind::Syntax},
      {"{\"id\":\"\xff\"}", Kind::Syntax},
      {std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
       Kind::Syntax},
      {R"({})", Kind::Shape},
      {R"({"id":null})", Kind::Shape},
      {R"({"id":7})", Kind::Shape},
      {R"({"id":"a","archived":"yes"})", Kind::Shape},
      {R"({"id":"a","id":"b"})", Kind::Shape},
      {R"({"id":"a","media":["x",1]})", Kind::Shape},
      {R"("id")", Kind::Shape},
      {R"(["a"])", Kind::Shape},
  };
  for (const auto& c : cases) {
    auto result = parse_json_fields(c.body, kPatch);
    if (!c.refused) {
      EXPECT_TRUE(result.has_value()) << c.body << ": " << (result ? "" : result.error().text);
    } else {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(result.error().kind, *c.refused) << c.body << ": " << result.error().text;
    }
  }
}

TEST(ParseJsonFields, ValuesInFieldOrder) {
  auto result = parse_json_fields(R"({"archived":false,"id":"x1","name":null})", kPatch);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 4u);
  EXPECT_EQ((*result)[0]->get<std::string>(), "x1");
  EXPECT_FALSE((*result)[1].has_value());
  // An explicit false must fill its slot, which keeps it distinct from a field that was not sent.
  EXPECT_EQ((*result)[2]->get<bool>(), false);
  EXPECT_FALSE((*result)[3].has_value());
}

TEST(IsJsonContentType, Table) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("application/merge-patch+json"));
  EXPECT_FALSE(is_json_content_type(std::nullopt));
  EXPECT_FALSE(is_json_content_type("text/json"));
  EXPECT_FALSE(is_json_content_type("application/+json"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
}

}  // namespace
}  // namespace tavrin_host::http_server
