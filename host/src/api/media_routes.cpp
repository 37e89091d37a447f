/*
 * Connects the media routes to the media store. An upload wraps the request's multipart reader as
 * the store's form body, lets store_upload pull parts and pieces from it, and translates a refusal
 * into an API error. A download parses path and query into a media request, picks the file on a
 * blocking thread, and has serve_file answer. Both directions serve boards and the index through
 * the same helpers; the public handlers differ only in how they settle the folder.
 */
#include "api/media_routes.hpp"

#include <memory>

#include "http/api_error.hpp"
#include "http/file_responder.hpp"
#include "http/multipart.hpp"
#include "media/serve.hpp"
#include "media/upload.hpp"
#include "media/upload_store.hpp"
#include "rt/blocking.hpp"
#include "util/ids.hpp"

namespace tavrin_host::host {

namespace {

namespace http = http_server::http;
using http_server::ApiErrorCode;
using http_server::Request;
using http_server::Response;

IoError read_error(const http_server::MultipartError& error) { return IoError::other(error.text); }

// The router's multipart reader as the media store's form body; a body that is not multipart
// reads as one that breaks before its first part.
media::FormBody form_body(Request& request) {
  // A request that cannot be opened as multipart still gets a form body, so the refusal comes out
  // of store_upload like that of a body broken midway. Both callables are set, whichever is called
  // first.
  auto opened = http_server::MultipartReader::open(request);
  if (!opened) {
    media::FormBody none;
    none.next_part = []() -> boost::asio::awaitable<std::expected<std::optional<media::FormPart>, IoError>> {
      co_return std::unexpected(IoError::other("not a multipart body"));
    };
    none.next_piece = []() -> boost::asio::awaitable<std::expected<std::string_view, IoError>> {
      co_return std::unexpected(IoError::other("not a multipart body"));
    };
    return none;
  }
  // Both callables advance the same stream, so they share one reader, which lives until the last
  // of them is gone. The captures sit in the callables and not in the coroutines they start, so
  // the form body must outlive every read it begins.
  auto reader = std::make_shared<http_server::MultipartReader>(std::move(*opened));
  media::FormBody body;
  body.next_part = [reader]() -> boost::asio::awaitable<std::expected<std::optional<media::FormPart>, IoError>> {
    auto part = co_await reader->next_part();
    if (!part) co_return std::unexpected(read_error(part.error()));
    // Three outcomes have to stay apart: an error, an empty optional for the end of the form, and
    // a part.
    if (!*part) co_return std::optional<media::FormPart>{};
    const auto& headers = **part;
    std::optional<std::string> type;
    // A part without a content type stays without one; no default is put in.
    if (headers.content_type) type = http_server::normalized_media_type(*headers.content_type);
    co_return std::optional<media::FormPart>{media::FormPart{headers.name, headers.filename, std::move(type)}};
  };
  body.next_piece = [reader]() -> boost::asio::awaitable<std::expected<std::string_view, IoError>> {
    auto piece = co_await reader->next_chunk();
    if (!piece) co_return std::unexpected(read_error(piece.error()));
    co_return *piece;
  };
  return body;
}

boost::asio::awaitable<Response> upload(const ApiState& api, Request& request, media::MediaScope scope) {
  std::optional<std::string> length;
  if (auto header = request.header(http::field::content_length)) length = std::string(*header);
  media::FormBody body = form_body(request);
  auto stored = co_await media::store_upload(api.host_state.office_dir, std::move(length), std::move(scope),
                                             std::move(body));
  if (!stored) {
    const auto& refusal = stored.error();
    // The code for a failure that none of the cases below names.
    ApiErrorCode code = ApiErrorCode::failed;
    switch (refusal.failure) {
      case media::UploadFailure::TooLarge: code = ApiErrorCode::too_large; break;
      case media::UploadFailure::InsufficientStorage: code = ApiErrorCode::insufficient_storage; break;
      case media::UploadFailure::MissingFile: code = ApiErrorCode::missing_file; break;
      case media::UploadFailure::InvalidUpload: code = ApiErrorCode::invalid_upload; break;
      case media::UploadFailure::Failed: code = ApiErrorCode::failed; break;
    }
    // The cause is optional; without one the detail is an empty string.
    co_return http_server::api_error_reply(code, refusal.cause ? refusal.cause->text() : std::string());
  }
  co_return http_server::json_response(http::status::ok, media::to_json(*stored));
}

Response empty(http::status status) { return http_server::make_response(status); }

boost::asio::awaitable<Response> answer_media(const ApiState& api, Request& request,
                                              const media::MediaRequest& media_request) {
  // The job takes copies of the directory and the request, so it depends on nothing in this frame
  // while it runs on another thread.
  auto job = [office_dir = api.host_state.office_dir, media_request] {
    return media::choose_media_file(office_dir, media_request);
  };
  auto chosen = co_await rt::run_blocking(std::move(job));
  // The outer check covers the job itself failing, the inner one a lookup that found no file; the
  // client gets 404 for both.
  if (!chosen || !*chosen) co_return empty(http::status::not_found);

  http_server::FileAnswerOptions options;
  options.content_type = (*chosen)->content_type;
  auto answer = co_await http_server::serve_file(request, (*chosen)->path, options);
  if (!answer) co_return empty(http::status::not_found);
  // serve_file may answer with different statuses for the same file, so the extra headers go on
  // only after the status is known.
  if (media::takes_media_headers(answer->message.result_int())) {
    for (const auto& field : media::media_headers(media_request, **chosen)) {
      answer->message.set(field.name, field.value);
    }
  }
  co_return std::move(*answer);
}

// No folder_id means the index. The view points into the request, which outlives this call.
boost::asio::awaitable<Response> serve_media(const ApiState& api, Request& request,
                                             std::optional<std::string_view> folder_id) {
  // Missing path parameters become empty text and are judged by read_media_request with the rest.
  // A bad query gets 400 with a message, a bad path 400 with no body.
  auto outcome = media::read_media_request(folder_id, request.param("kind").value_or(""),
                                           request.param("id").value_or(""), request.query);
  if (auto* bad_query = std::get_if<media::QueryError>(&outcome)) {
    co_return http_server::plain_text(http::status::bad_request, bad_query->message);
  }
  if (std::holds_alternative<media::BadMediaPath>(outcome)) co_return empty(http::status::bad_request);
  const auto media_request = std::get<media::MediaRequest>(std::move(outcome));

  co_return co_await answer_media(api, request, media_request);
}

}  // namespace

boost::asio::awaitable<Response> upload_folder_media(const ApiState& api, Request& request) {
  // A missing parameter is parsed as empty text, so both cases take the same branch. The scope is
  // built from the parsed id, not the raw text.
  auto folder_id = parse_id(request.param("folder_id").value_or(""));
  if (!folder_id) co_return http_server::api_error_reply(ApiErrorCode::invalid_folder_id);
  media::MediaScope scope = media::MediaScope::board(std::move(*folder_id));
  co_return co_await upload(api, request, std::move(scope));
}

boost::asio::awaitable<Response> upload_index_media(const ApiState& api, Request& request) {
  media::MediaScope scope = media::MediaScope::index();
  co_return co_await upload(api, request, std::move(scope));
}

boost::asio::awaitable<Response> get_folder_media(const ApiState& api, Request& request) {
  auto folder_id = request.param("folder_id");
  // Here parse_id only tests the text; serve_media gets the parameter as it came. The refusal is a
  // bare 400, where the upload route sends an API error.
  if (!folder_id || !parse_id(*folder_id)) co_return empty(http::status::bad_request);
  co_return co_await serve_media(api, request, folder_id);
}

boost::asio::awaitable<Response> get_index_media(const ApiState& api, Request& request) {
  co_return co_await serve_media(api, request, std::nullopt);
}

}  // namespace tavrin_host::host
