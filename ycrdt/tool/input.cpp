#include "input.hpp"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "ycrdt/encoding.hpp"

namespace ycrdt::tool {

std::expected<std::vector<uint8_t>, std::string> read_input(const std::string& path) {
  // gzread passes data that is not gzip through unchanged.
  gzFile f = path == "-" ? gzdopen(fileno(stdin), "rb") : gzopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected("cannot open " + path);
  std::unique_ptr<gzFile_s, int (*)(gzFile)> guard(f, gzclose);
  std::vector<uint8_t> out;
  uint8_t buf[1 << 16];
  for (;;) {
    const int n = gzread(f, buf, sizeof buf);
    if (n < 0) return std::unexpected("cannot read " + path);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> parse_hex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::unexpected(std::string("not a hex digit: '") + c + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::unexpected("odd number of hex digits");
  return out;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::expected<std::vector<std::vector<uint8_t>>, std::string> split_updates(const std::vector<uint8_t>& data,
                                                                             Framing framing) {
  std::vector<std::vector<uint8_t>> updates;
  switch (framing) {
    case Framing::raw:
      updates.push_back(data);
      break;
    case Framing::varbuf: {
      Decoder d(data);
      while (!d.at_end()) {
        auto u = d.read_var_uint8_array();
        if (!u) return std::unexpected("update " + std::to_string(updates.size() + 1) + ": " + u.error().text());
        updates.emplace_back(u->begin(), u->end());
      }
      break;
    }
    case Framing::hex: {
      std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      size_t line_no = 0;
      while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++line_no;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        auto u = parse_hex(line);
        if (!u) return std::unexpected("line " + std::to_string(line_no) + ": " + u.error());
        updates.push_back(std::move(*u));
      }
      break;
    }
  }
  return updates;
}

}  // namespace ycrdt::tool
