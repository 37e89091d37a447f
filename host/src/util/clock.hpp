#pragma once

#include <cstdint>
#include <ctime>

namespace tavrin_host {

// Whole milliseconds since the Unix epoch from the wall clock; 0 before the epoch.
std::uint64_t now_millis();

// The same conversion for a given reading of the clock.
std::uint64_t millis_of(const timespec& t);

}  // namespace tavrin_host
