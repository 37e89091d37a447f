/*
 * Checks route pattern matching and the text of the Allow header: each table row goes through
 * split_path and match_path, and a second test compares header strings.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

namespace tavrin_host::http_server {
namespace {

TEST(MatchPath, Table) {
  struct Case {
    std::string_view pattern;
    std::string_view path;
    bool matches;
    // Values are expected percent-decoded: the row with x%41y wants id to be xAy.
    PathParams params;
  };
  const Case cases[] = {
      {"/api/folders", "/api/folders", true, {}},
      {"/api/folders", "/api/folders/", false, {}},
      {"/api/folders", "/api/folder", false, {}},
      {"/api/folders/{folder_id}/media", "/api/folders/abc/media", true, {{"folder_id", "abc"}}},
      {"/api/folders/{folder_id}/media", "/api/folders//media", false, {}},
      {"/api/folders/{folder_id}/media", "/api/folders/a/b/media", false, {}},
      {"/media/index/{kind}/{id}", "/media/index/images/x%41y", true, {{"kind", "images"}, {"id", "xAy"}}},
      {"/media/index/{kind}/{id}", "/media/index/images", false, {}},
      {"/", "/", true, {}},
  };
  for (const auto& c : cases) {
    PathParams params;
    EXPECT_EQ(match_path(split_path(c.pattern), c.path, params), c.matches) << c.pattern << " " << c.path;
    if (c.matches) {
      // Params are compared for matching rows only, so what a failed match leaves in them is not
      // pinned down here.
      EXPECT_EQ(params, c.params) << c.path;
    }
  }
}

TEST(AllowHeader, TableOrderWithHeadAfterGet) {
  using v = http::verb;
  EXPECT_EQ(allow_header({v::get, v::post, v::patch, v::delete_}), "GET,HEAD,POST,PATCH,DELETE");
  EXPECT_EQ(allow_header({v::post}), "POST");
  // HEAD follows GET wherever GET stands: with POST first the text is POST,GET,HEAD.
  EXPECT_EQ(allow_header({v::post, v::get}), "POST,GET,HEAD");
}

}  // namespace
}  // namespace tavrin_host::http_server
