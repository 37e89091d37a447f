/*
 * Maps every listed API error code to its HTTP status and a small JSON body, and checks what
 * reaches the log. Each reply is built with the same detail text, so a body that leaked it would
 * no longer match exactly. The codes share one log capture, which is read once after the loop.
 */
#include "http/api_error.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tavrin_host::http_server {
namespace {

using tavrin_host::log::Level;

TEST(ApiErrorReply, EveryCodeWithItsStatusAndText) {
  struct Case {
    ApiErrorCode code;
    unsigned status;
    std::string_view body;
  };
  const Case cases[] = {
      {ApiErrorCode::invalid_id, 400, R"({"error":"invalid_id"})"},
      {ApiErrorCode::invalid_folder_id, 400, R"({"error":"invalid_folder_id"})"},
      {ApiErrorCode::not_found, 404, R"({"error":"not_found"})"},
      {ApiErrorCode::too_large, 413, R"({"error":"too_large"})"},
      {ApiErrorCode::insufficient_storage, 507, R"({"error":"insufficient_storage"})"},
      {ApiErrorCode::invalid_upload, 400, R"({"error":"invalid_upload"})"},
      {ApiErrorCode::missing_file, 400, R"({"error":"missing_file"})"},
      {ApiErrorCode::invalid_update, 400, R"({"error":"invalid_update"})"},
      {ApiErrorCode::id_taken, 409, R"({"error":"id_taken"})"},
      {ApiErrorCode::forbidden, 403, R"({"error":"forbidden"})"},
      {ApiErrorCode::failed, 500, R"({"error":"failed"})"},
  };
  // Must be alive before the first reply is built. The comparison after the loop is against the
  // whole message list, so a log line from one of the ten codes before `failed` would break it
  // too.
  tavrin_test::LogCapture capture;
  for (const auto& c : cases) {
    auto reply = api_error_reply(c.code, "disk on fire");
    EXPECT_EQ(reply.message.result_int(), c.status) << c.body;
    EXPECT_EQ(reply.message.body(), c.body);
    EXPECT_EQ(reply.message[http::field::content_type], "application/json");
  }
  // Only `failed` logs, and its detail is never sent.
  EXPECT_EQ(capture.messages("tavrin_host::http_server"), std::vector<std::string>{"HTTP request failed: disk on fire"});
  EXPECT_TRUE(capture.contains("tavrin_host::http_server", Level::Error, "HTTP request failed: disk on fire"));
}

}  // namespace
}  // namespace tavrin_host::http_server
