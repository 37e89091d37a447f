#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_test {

namespace http = boost::beast::http;
using Reply = http::response<http::string_body>;

// An opened office with a web root, a runtime and the host's services; the host is not started.
class HostRun {
 public:
  explicit HostRun(tavrin_host::host::HostConfig config = {});
  ~HostRun();

  // start_host on any free ports with strict ports; aborts the test on failure.
  tavrin_host::host::HttpState start();
  std::expected<tavrin_host::host::HttpState, tavrin_host::host::HostStartError> try_start(
      tavrin_host::host::HostOptions options);
  std::expected<void, std::string> stop(std::chrono::steady_clock::duration limit = std::chrono::seconds(30));

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return tavrin_host::rt::block_on(runtime.executor(), std::move(task));
  }

  TempDir dir;
  std::filesystem::path office_dir;
  std::filesystem::path web_root;
  tavrin_host::rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 4}};
  std::optional<tavrin_host::office::OfficeHandle> office;
  std::shared_ptr<tavrin_host::host::HostServices> services;
  std::optional<tavrin_host::host::HttpState> state;
};

// A blocking client connection of the test thread, on 127.0.0.1 or another local address.
class Client {
 public:
  explicit Client(unsigned short port, std::string_view address = "127.0.0.1");

  // Sets Host to the address unless given, and the length of the body.
  Reply send(http::request<http::string_body> request);
  Reply read_reply(bool head = false);
  void write_raw(std::string_view bytes);
  // Reads at most `n` bytes of whatever comes.
  std::string read_some(std::size_t n);
  // Everything until the server closes.
  std::string read_to_end();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string address_;
};

http::request<http::string_body> request(http::verb method, std::string_view target, std::string body = {},
                                         std::string_view content_type = {});

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string content;
};
inline constexpr std::string_view kBoundary = "tavrinTestBoundary7d3";
std::string multipart_body(const std::vector<FormPart>& parts);
// A POST of a multipart body.
http::request<http::string_body> form_request(std::string_view target, const std::vector<FormPart>& parts);

}  // namespace tavrin_test
