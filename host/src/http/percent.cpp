/*
 * Undoes form and percent encoding in one pass over the text, with the query split done on the raw
 * text before its pieces are decoded.
 */
#include "http/percent.hpp"

#include "util/ascii.hpp"

namespace tavrin_host::http_server {
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = ascii::hex_digit_value(text[i + 1]);
      const int lo = ascii::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        // Decoded output is not scanned again: "%2541" gives "%41", not "A".
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Splitting first keeps an escaped "%26" or "%3D" inside its key or value. Only the first "="
    // separates, so "a=b=c" gives "a" and "b=c".
    out.emplace_back(percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
  }
  return out;
}

}  // namespace tavrin_host::http_server
