// Running the npm yjs peer (tools/yjs/*.mjs) under Node from tests, and base64 for its JSON lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ycrdt_test {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path yjs_tools_dir() {
  const char* src = std::getenv("TAVRIN_SOURCE_DIR");
  const std::filesystem::path root =
      src != nullptr ? std::filesystem::path(src)
                     : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "tools" / "yjs";
}

// Runs `node tools/yjs/SCRIPT ARGS` with `input` on its standard input; returns its output lines.
inline std::vector<std::string> run_node(const std::string& script, const std::string& args,
                                         const std::string& input) {
  // mkstemp overwrites the X characters in place, so this must be a writable array. The input goes
  // through a file because popen with "r" only connects the child's output.
  char in_path[] = "/tmp/ycrdt-node-in-XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  {
    // The inner scope closes the stream, which flushes the input before the child starts reading.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  close(fd);
  const char* node = std::getenv("TAVRIN_NODE");
  // The script path is quoted but args is not, so the shell splits args into separate words.
  const std::string cmd = std::string(node != nullptr ? node : "node") + " '" + (yjs_tools_dir() / script).string() +
                          "' " + args + " < " + in_path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A nonzero exit status marks the test as failed, yet the lines read so far are still
    // returned.
    EXPECT_EQ(pclose(p), 0) << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  std::filesystem::remove(in_path);
  std::vector<std::string> lines;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string b64(const Bytes& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  // One byte left gives two digits and two pads: 0x4d becomes 0x4d0000, whose top groups are 19
  // and 16, so "TQ==". The top group needs no mask because v stays below 2^24.
  if (i + 1 == in.size()) {
    const uint32_t v = in[i] << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t v = in[i] << 16 | in[i + 1] << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

inline Bytes unb64(const std::string& s) {
  Bytes out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : s) {
    // strchr would match '\0' at the string's terminator and give the digit value 64, so it is
    // excluded by hand. Padding and other characters outside the alphabet are skipped.
    const char* p = c == '=' || c == '\0' ? nullptr : std::strchr(kB64, c);
    if (p == nullptr) continue;
    v = v << 6 | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already written stay in v, and the cast drops them. For "TQ==" v is 1232 with 12
      // bits; shifting by 4 gives 0x4d, and the four left over are never written.
      out.push_back(static_cast<uint8_t>(v >> bits));
    }
  }
  return out;
}

}  // namespace ycrdt_test
