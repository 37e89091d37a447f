/*
 * Fetches a small JSON document over HTTPS and compares the version in it with our own.
 * check_for_update moves the work to the blocking pool, where check_update sets up one curl
 * transfer, lets on_body collect the reply into an Exchange, and then judges the outcome. A failed
 * transfer or a status other than 200 becomes the "Couldn't reach" sentence; a 200 reply that is
 * too long or malformed becomes the "unexpected reply" one.
 */
#include "desktop/update_check.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "rt/blocking.hpp"
#include "version.hpp"

#ifndef TAVRIN_UPDATE_HOST
#error "TAVRIN_UPDATE_HOST is set by the build from web/app/lib/updateSite.ts"
#endif

namespace tavrin_host::desktop {

const std::string_view kUpdateHost = TAVRIN_UPDATE_HOST;

namespace {

constexpr std::string_view kPath = "/version.json";
constexpr std::string_view kCouldNotReach = "Couldn't reach {}.";
constexpr std::string_view kUnexpectedReply = "{} gave an unexpected reply.";
constexpr std::string_view kClientFailed = "HTTP client: {}";
constexpr std::string_view kOwnVersionBad = "Own version '{}' is not MAJOR.MINOR.PATCH";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the body callback saw.
struct Exchange {
  CURL* curl = nullptr;
  std::size_t limit = 0;
  std::string body;
  bool not_ok = false;     // a status other than 200: its body is not read
  bool too_large = false;  // the body passed the limit
};

// curl calls this for each piece of the body. A return value other than the piece's size aborts
// the transfer, so the flags in Exchange record why it was stopped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    ex.not_ok = true;
    return n == 0 ? 1 : 0;  // anything but n stops the transfer
  }
  // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 4096 and
  // 4000 bytes held, a piece of 96 still fits and one of 97 stops the transfer.
  if (n > ex.limit - ex.body.size()) {
    ex.too_large = true;
    return n == 0 ? 1 : 0;
  }
  ex.body.append(data, n);
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  // Checks may run on several pool threads at once; call_once makes the others wait until the
  // global set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = text.find('.', at);
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(at, last ? std::string_view::npos : dot - at);
    // Six digits give at most 999999, so the sum below cannot overflow 32 bits.
    if (part.empty() || part.size() > 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts[i] = value;
    // After the last part dot is npos and this wraps to 0, but at is not read again.
    at = dot + 1;
  }
  return parts;
}

Answer check_update(const UpdateSite& site) {
  const std::string could_not_reach = fmt::format(fmt::runtime(kCouldNotReach), site.host);
  const std::string unexpected = fmt::format(fmt::runtime(kUnexpectedReply), site.host);
  const auto client_failed = [](std::string_view why) {
    return std::unexpected(fmt::format(fmt::runtime(kClientFailed), why));
  };

  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return client_failed("cannot create a transfer");
  CURL* c = curl.get();
  Exchange ex{c, site.body_limit, {}, false, false};
  const std::string url = fmt::format("https://{}{}", site.host, kPath);
  const std::string agent = fmt::format("Tavrin/{}", kVersion);
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (site.connect_to) {
    // curl does not copy this list, so connect_to must outlive the transfer.
    connect_to.reset(curl_slist_append(nullptr, fmt::format("{}:443:{}", site.host, *site.connect_to).c_str()));
    if (!connect_to) return client_failed("out of memory");
  }

  CURLcode set = CURLE_OK;
  // Once an option fails the later ones are skipped, so set keeps the first error. The value's
  // type passes through unchanged to a variadic function, which is why numbers must be given as
  // long.
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(c, option, value);
  };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(site.limit.count()));
  // The check runs on a pool thread, where timeouts must not rely on process-wide signals.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_USERAGENT, agent.c_str());
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (site.ca_file) {
    opt(CURLOPT_CAINFO, site.ca_file->c_str());
    // CAINFO replaces only the CA file; a built-in CA directory would still be consulted if this
    // were not cleared.
    opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (connect_to) {
    opt(CURLOPT_CONNECT_TO, connect_to.get());
    opt(CURLOPT_PROXY, "");  // the address is ours: no proxy in between
  }
  if (set != CURLE_OK) return client_failed(curl_easy_strerror(set));

  const CURLcode done = curl_easy_perform(c);
  // The flags come before done, because a transfer stopped by on_body also reports an error and an
  // oversized body would otherwise read as an unreachable site.
  if (ex.not_ok) return std::unexpected(could_not_reach);
  if (ex.too_large) return std::unexpected(unexpected);
  if (done != CURLE_OK) return std::unexpected(could_not_reach);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A reply without a body never reaches on_body, so an empty 404 or redirect is caught here.
  if (status != 200) return std::unexpected(could_not_reach);

  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const nlohmann::json document = nlohmann::json::parse(ex.body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::unexpected(unexpected);
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) return std::unexpected(unexpected);
  const std::string latest_text = version->get<std::string>();
  const auto latest = parse_version(latest_text);
  if (!latest) return std::unexpected(unexpected);

  const std::string own_text = site.own_version.empty() ? std::string(kVersion) : site.own_version;
  const auto own = parse_version(own_text);
  if (!own) return std::unexpected(fmt::format(fmt::runtime(kOwnVersionBad), own_text));

  // Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.9; an older or equal
  // version on the site reports false.
  return Json{{"current", own_text}, {"latest", latest_text}, {"updateAvailable", *latest > *own}};
}

boost::asio::awaitable<Answer> check_for_update(UpdateSite site) {
  auto job = [site = std::move(site)] { return check_update(site); };
  auto answer = co_await rt::run_blocking(std::move(job));
  // The outer error means the job itself failed to deliver; the Answer inside carries the check's
  // own success or sentence.
  if (!answer) co_return std::unexpected(answer.error().text());
  co_return std::move(*answer);
}

}  // namespace tavrin_host::desktop
