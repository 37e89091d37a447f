// The multipart parser on arbitrary bodies, fed in pieces whose sizes come from the input too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::size_t boundary_length = 1 + data[1] % 8;
  if (size < 2 + boundary_length) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  tavrin_host::http_server::MultipartParser parser(input.substr(0, boundary_length));
  std::string_view body = input.substr(boundary_length);
  std::size_t at = 0;
  std::size_t content = 0;
  using Kind = tavrin_host::http_server::MultipartParser::Event::Kind;
  for (std::size_t events = 0; events < 1'000'000; ++events) {
    auto event = parser.next();
    if (event.kind == Kind::End || event.kind == Kind::Error) break;
    if (event.kind == Kind::Data) content += event.data.size();
    if (event.kind == Kind::NeedMore) {
      if (at >= body.size()) {
        parser.finish();
      } else {
        parser.feed(body.substr(at, step));
        at += step;
      }
    }
  }
  // The content of all parts never exceeds the body.
  if (content > body.size()) __builtin_trap();
  return 0;
}
