/*
 * Runs the update check against a real HTTPS server on loopback and compares its answers, error
 * texts and timing. TestCa makes the certificates with the openssl program, TlsServer shows one of
 * them from a thread of its own, and site() points the check at that server. A test sets a Script
 * first, then runs the check, and may then read the recorded requests. The suite shares one
 * TestCa, but every fixture has its own server. The closing test only parses version texts and
 * needs none of this.
 */
#include "desktop/update_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/host_commands.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Two certificate authorities made for the test run: "trusted" signs the server's certificate
// for the update host, "stranger" signs nothing the server shows.
class TestCa {
 public:
  // Writes one configuration with an extension section for authorities and one for the server,
  // then runs openssl in a fixed order: ca.pem and ca.key must exist before they can sign the leaf
  // request.
  TestCa() {
    tavrin_test::write_text(dir_ / "openssl.cnf", R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Tavrin Test CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:tavrin.app
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)");
    const std::string d = dir_.path().string();
    // The option -nodes leaves the keys unencrypted, so nothing stops to ask for a passphrase.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run(fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -days 2 -config {}/openssl.cnf -extensions ca", key, d, d, d));
    // Made from the same configuration, so this authority bears the same name as the trusted one
    // and differs by its key. A refusal therefore has to come from the signature check and not
    // from the name.
    run(fmt::format("openssl req -x509 {} -keyout {}/stranger.key -out {}/stranger.pem -days 2 -config {}/openssl.cnf -extensions ca", key, d, d, d));
    run(fmt::format("openssl req -new {} -keyout {}/leaf.key -out {}/leaf.csr -config {}/openssl.cnf -subj /CN=tavrin.app", key, d, d, d));
    // The leaf section is applied here, at signing, and not in the request. It brings the
    // subjectAltName tavrin.app, the name a client compares with the host it asked for.
    run(fmt::format("openssl x509 -req -in {}/leaf.csr -CA {}/ca.pem -CAkey {}/ca.key -CAcreateserial -out {}/leaf.pem "
                    "-days 2 -extfile {}/openssl.cnf -extensions leaf", d, d, d, d, d));
  }
  fs::path ca() const { return dir_ / "ca.pem"; }
  fs::path stranger() const { return dir_ / "stranger.pem"; }
  fs::path leaf() const { return dir_ / "leaf.pem"; }
  fs::path leaf_key() const { return dir_ / "leaf.key"; }

 private:
  static void run(const std::string& command) {
    // The redirect hides what openssl prints, so the exception carries the command instead. A
    // missing openssl program also gives a non-zero status and ends up here.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  tavrin_test::TempDir dir_;
};

// What the server sends to each request: `head` after `delay`, then `body` at once, or byte by
// byte every `trickle` when that is set.
struct Script {
  // The defaults let a table row give just a head and a body; a row that trickles has to spell out
  // the delay as well, as 0ms.
  Script(std::string h = {}, std::string b = {}, std::chrono::milliseconds d = std::chrono::milliseconds(0),
         std::optional<std::chrono::milliseconds> t = {})
      : head(std::move(h)), body(std::move(b)), delay(d), trickle(t) {}
  std::string head;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::optional<std::chrono::milliseconds> trickle;
};

// Builds the head alone. The body is passed for its length and must be sent separately as
// Script::body. Lines in `extra` need their own \r\n, because the blank line that ends the head
// follows directly.
std::string reply(int status, std::string_view reason, std::string_view body, std::string_view extra = {}) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}\r\n", status, reason,
                     body.size(), extra);
}

// A loopback HTTPS server, one connection at a time, on a thread of its own.
class TlsServer {
 public:
  explicit TlsServer(const TestCa& ca) : context_(ssl::context::tls_server) {
    context_.use_certificate_chain_file(ca.leaf().string());
    context_.use_private_key_file(ca.leaf_key().string(), ssl::context::pem);
    acceptor_.open(tcp::v4());
    // Port 0 lets the system choose a free port, which port() reads back.
    acceptor_.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    // Started once the acceptor is listening, so a client that connects right after construction
    // waits in the queue and is not refused.
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The thread may be waiting in pause() or in accept(). The notification ends the first and the
    // throwaway connection below ends the second; without it, join() would wait forever on an idle
    // server. The flag is set before both, so the thread finds it when it wakes.
    wake_.notify_all();
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(net::ip::address_v4::loopback(), port()), ec);
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Applies from the next connection on, since serve() copies the script once per connection; a
  // reply under way keeps its own copy.
  void script(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
  }
  std::vector<std::string> requests() const {
    // The lock covers the copying, as the server thread may append meanwhile.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // False when the server stops first.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so the result is true when the time ran out
    // undisturbed. The predicate also catches a stop that was flagged before the wait began.
    return !wake_.wait_for(lock, d, [&] { return stopping_; });
  }

  // Serves connections one after another until stopping_ is set. A failed accept, handshake or
  // read drops that connection and returns to accept, so a client that rejects the certificate
  // leaves no recorded request.
  void serve() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      Script s;
      {
        std::lock_guard lock(mutex_);
        // Tested before ec, so that the destructor's connection ends the loop even if the accept
        // failed.
        if (stopping_) return;
        s = script_;
      }
      if (ec) continue;
      ssl::stream<tcp::socket> stream(std::move(socket), context_);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      std::string request;
      net::read_until(stream, net::dynamic_buffer(request), "\r\n\r\n", ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the first byte of the reply goes out, so a test that has its answer is
        // sure to find the request counted.
        requests_.push_back(request);
      }
      if (!pause(s.delay)) return;
      net::write(stream, net::buffer(s.head), ec);
      if (!s.trickle) {
        net::write(stream, net::buffer(s.body), ec);
      } else {
        for (const char c : s.body) {
          // Once the client has given up, a write fails and the rest of the body is skipped.
          if (ec || !pause(*s.trickle)) break;
          net::write(stream, net::buffer(&c, 1), ec);
        }
      }
      // Closes the sending side of the TCP connection without a TLS goodbye, so the client has to
      // tell the end of the body from its length or its chunks.
      stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  net::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_{io_};
  // Guards stopping_, script_ and requests_, which the test's thread and the server's thread
  // share.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Script script_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Made once for the suite, which saves four openssl runs per test.
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  // The host stays tavrin.app, matching the certificate and the expected Host header, while
  // connect_to names the loopback port that really listens.
  UpdateSite site() const {
    UpdateSite s;
    s.host = "tavrin.app";
    s.ca_file = ca_->ca();
    s.connect_to = fmt::format("127.0.0.1:{}", server_.port());
    return s;
  }

  static TestCa* ca_;
  // Built with each fixture, after SetUpTestSuite has filled ca_.
  TlsServer server_{*ca_};
};
TestCa* UpdateCheckTest::ca_ = nullptr;

// The tables below keep two failures apart: a failed exchange or a status other than 200 gives
// this text, while a 200 whose body is unusable gives the next one.
constexpr std::string_view kUnreachable = "Couldn't reach tavrin.app.";
constexpr std::string_view kUnexpected = "tavrin.app gave an unexpected reply.";

// site() leaves own_version at its default, which the expected answers take to be 1.7.1.
Json update(std::string_view latest, bool available) {
  return Json{{"current", "1.7.1"}, {"latest", latest}, {"updateAvailable", available}};
}

// JSON allows spaces after a value, so the text stays valid when it grows; a size below its own
// length would cut it off.
std::string padded_to(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

TEST_F(UpdateCheckTest, AnswersOrSaysWhyForEachReply) {
  const std::string exact = padded_to(R"({"version":"1.8.0"})", 4096);
  const std::string over = padded_to(R"({"version":"1.8.0"})", 4097);
  struct Case {
    std::string name;
    Script script;
    Answer expected;
  };
  const auto ok = [](std::string_view body) { return Script{reply(200, "OK", body), std::string(body)}; };
  const auto fails = [](std::string_view text) { return Answer(std::unexpected(std::string(text))); };
  // Versions compare by number: 1.10.0 is newer than 1.7.1 because 10 is above 7, though as text
  // it would sort lower. With "01.07.01" the numbers are equal, yet the text is handed on as
  // received. The chunked row announces no total length, just a chunk of 1001 in hex, or 4097
  // bytes, so the cap must hold for what arrives. In the last row the status decides before the
  // size does.
  const std::vector<Case> cases = {
      {"newer", ok(R"({"version":"1.8.0","notes":"ignored"})"), update("1.8.0", true)},
      {"numbers, not texts", ok(R"({"version":"1.10.0"})"), update("1.10.0", true)},
      {"the same", ok(R"({"version":"1.7.1"})"), update("1.7.1", false)},
      {"the same with zeros", ok(R"({"version":"01.07.01"})"), update("01.07.01", false)},
      {"older", ok(R"({"version":"1.6.9"})"), update("1.6.9", false)},
      {"exactly the cap", ok(exact), update("1.8.0", true)},
      {"one byte over", ok(over), fails(kUnexpected)},
      {"over, chunked", Script{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                               fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", over.size(), over)},
       fails(kUnexpected)},
      {"leading v", ok(R"({"version":"v1.8.0"})"), fails(kUnexpected)},
      {"two parts", ok(R"({"version":"1.8"})"), fails(kUnexpected)},
      {"a number", ok(R"({"version":1.8})"), fails(kUnexpected)},
      {"no version", ok(R"({"latest":"1.8.0"})"), fails(kUnexpected)},
      {"not an object", ok(R"(["1.8.0"])"), fails(kUnexpected)},
      {"not JSON", ok("<html>1.8.0</html>"), fails(kUnexpected)},
      {"empty body", ok(""), fails(kUnexpected)},
      {"moved", Script{reply(301, "Moved Permanently", R"({"version":"9.9.9"})", "Location: https://tavrin.app/v2.json\r\n"),
                       R"({"version":"9.9.9"})"},
       fails(kUnreachable)},
      {"found", Script{reply(302, "Found", "", "Location: /elsewhere\r\n"), ""}, fails(kUnreachable)},
      {"no content", Script{"HTTP/1.1 204 No Content\r\n\r\n", ""}, fails(kUnreachable)},
      {"a large refusal", Script{reply(500, "Internal Server Error", over), over}, fails(kUnreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(c.script);
    // All rows share one server, so new requests are counted from what is already recorded.
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(check_update(site()), c.expected);
    // One request each: a redirect is an answer, never followed.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_TRUE(requests.back().starts_with("GET /version.json HTTP/1.1\r\n")) << requests.back();
    EXPECT_NE(requests.back().find("\r\nHost: tavrin.app\r\n"), std::string::npos) << requests.back();
  }
}

TEST_F(UpdateCheckTest, TheTimeLimitCoversTheWholeExchange) {
  struct Case {
    std::string name;
    Script script;
  };
  const std::string body = R"({"version":"1.8.0"})";
  // The body has 19 characters, so at 150 ms each it would take about 2.85 s, far over the 1000 ms
  // limit although bytes keep coming.
  const std::vector<Case> cases = {
      {"late reply", Script{reply(200, "OK", body), body, 2500ms}},
      // Every byte arrives well within a low-speed limit; the whole exchange does not.
      {"stalled body", Script{reply(200, "OK", body), body, 0ms, 150ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(c.script);
    UpdateSite s = site();
    s.limit = 1000ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check_update(s), Answer(std::unexpected(std::string(kUnreachable))));
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the limit ended the check and not an early error; the upper one
    // shows that it did not wait for the server to finish.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2000ms);
  }
}

TEST_F(UpdateCheckTest, CertificatesAreChecked) {
  const std::string body = R"({"version":"1.8.0"})";
  server_.script(Script{reply(200, "OK", body), body});
  // Shows first that the server and its reply work, so that the refusals below come down to the
  // certificate.
  ASSERT_EQ(check_update(site()), update("1.8.0", true));

  UpdateSite strange = site();
  strange.ca_file = ca_->stranger();
  EXPECT_EQ(check_update(strange), Answer(std::unexpected(std::string(kUnreachable))));

  // A certificate for another name; the texts name the host asked.
  UpdateSite other = site();
  // connect_to still leads to the same server, which shows its certificate for tavrin.app.
  other.host = "updates.example.org";
  EXPECT_EQ(check_update(other), Answer(std::unexpected(std::string("Couldn't reach updates.example.org."))));
}

TEST_F(UpdateCheckTest, NoServerAndAnUnreadableOwnVersion) {
  UpdateSite closed = site();
  {
    net::io_context io;
    // Borrows a free port number from the system; the acceptor closes at the end of the block.
    tcp::acceptor spare(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    closed.connect_to = fmt::format("127.0.0.1:{}", spare.local_endpoint().port());
  }  // nobody listens there now
  EXPECT_EQ(check_update(closed), Answer(std::unexpected(std::string(kUnreachable))));

  const std::string body = R"({"version":"1.8.0"})";
  server_.script(Script{reply(200, "OK", body), body});
  UpdateSite own = site();
  // The server has a good reply ready, so the failure can only come from the program's own
  // two-part version, and the text says so instead of blaming the site.
  own.own_version = "1.7";
  EXPECT_EQ(check_update(own), Answer(std::unexpected(std::string("Own version '1.7' is not MAJOR.MINOR.PATCH"))));
}

TEST_F(UpdateCheckTest, TheCommandRunsOffTheRuntimeThreads) {
  const std::string body = R"({"version":"2.0.0"})";
  // The 300 ms delay keeps the check under way while the quick command runs.
  server_.script(Script{reply(200, "OK", body), body, 300ms});
  rt::Runtime runtime({1, 2});
  ServerState state(host::HostServices::make(runtime.executor()));
  CommandTable table;
  add_host_commands(table, state, site());
  std::promise<Answer> update_answer, other_answer;
  table.add_task("quick", [](Args) -> boost::asio::awaitable<Answer> { co_return Json("quick"); });
  ASSERT_TRUE(table.dispatch(runtime.executor(), "check_for_update", Json::object(),
                             [&](Answer a) { update_answer.set_value(std::move(a)); }));
  // The one worker thread is free while the check waits for its reply.
  ASSERT_TRUE(table.dispatch(runtime.executor(), "quick", Json::object(), [&](Answer a) { other_answer.set_value(std::move(a)); }));
  auto quick = other_answer.get_future();
  auto checked = update_answer.get_future();
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  // Had the check blocked the only worker, "quick" could not have finished before it, and this
  // answer would be here already.
  EXPECT_EQ(checked.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(checked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(checked.get(), update("2.0.0", true));
  // Stopped and joined while the promises still exist, because the callbacks refer to them.
  runtime.stop();
  runtime.join();
}

TEST(UpdateVersion, ReadsThreeShortNumbers) {
  using V = std::array<std::uint32_t, 3>;
  // Six digits in a part pass and seven fail, which keeps the values well inside 32 bits. Leading
  // zeros are dropped, so "01.07.01" reads as 1, 7, 1. The whole text must fit: a sign, a space, a
  // suffix or a fourth part gives nothing, and so does the full-width 8, which is not an ASCII
  // digit.
  const std::vector<std::pair<std::string, std::optional<V>>> cases = {
      {"1.7.1", V{1, 7, 1}},
      {"01.07.01", V{1, 7, 1}},
      {"999999.0.123456", V{999999, 0, 123456}},
      {"0.0.0", V{0, 0, 0}},
      {"1234567.0.0", std::nullopt},
      {"1.8", std::nullopt},
      {"1.8.0.1", std::nullopt},
      {"1.8.0-beta", std::nullopt},
      {"v1.8.0", std::nullopt},
      {"1..0", std::nullopt},
      {"1.8.", std::nullopt},
      {".1.8", std::nullopt},
      {"+1.8.0", std::nullopt},
      {" 1.8.0", std::nullopt},
      {"1.８.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

}  // namespace
}  // namespace tavrin_host::desktop
