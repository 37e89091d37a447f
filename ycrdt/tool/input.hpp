// Input of ycrdt-tool: files (or standard input) holding v1 updates, and hex texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ycrdt::tool {

enum class Framing { varbuf, hex, raw };

// Whole contents of a file, or of standard input for "-"; gzip data is inflated.
std::expected<std::vector<uint8_t>, std::string> read_input(const std::string& path);

// Splits one input into updates by its framing.
std::expected<std::vector<std::vector<uint8_t>>, std::string> split_updates(const std::vector<uint8_t>& data,
                                                                             Framing framing);

std::expected<std::vector<uint8_t>, std::string> parse_hex(std::string_view text);
std::string to_hex(const std::vector<uint8_t>& bytes);

}  // namespace ycrdt::tool
