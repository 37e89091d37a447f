// The JSON record reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/json_body.hpp"

// Parses arbitrary bytes as JSON against a fixed schema of required and optional fields; refusal
// is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavrin_host::http_server::JsonField;
  static constexpr JsonField kFields[] = {
      {"id", JsonField::Type::String, true},
      {"name", JsonField::Type::String, false},
      {"archived", JsonField::Type::Boolean, false},
      {"media", JsonField::Type::StringList, false},
  };
  auto result = tavrin_host::http_server::parse_json_fields(
      std::string_view(reinterpret_cast<const char*>(data), size), kFields);
  // An accepted record has one entry per declared field, so 4 must follow the length of kFields.
  if (result && result->size() != 4) __builtin_trap();
  return 0;
}
