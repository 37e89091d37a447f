#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_host {

// A new id: 10 characters of [0-9a-z] from a per-thread, non-cryptographic generator.
std::string new_id();

// One 64-bit draw of the calling thread's generator, the one `new_id` uses.
std::uint64_t thread_random_u64();

// The id when `text` has 1 to 64 characters of [0-9a-z], else nothing.
std::optional<std::string> parse_id(std::string_view text);

}  // namespace tavrin_host
