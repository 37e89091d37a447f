/*
 * Draws ids and random numbers from a generator whose 64-bit state is thread-local, so threads
 * need no lock. The first draw on a thread seeds the state from the steady clock and the thread's
 * id; each later one advances it through wyrand, and bounded turns draws into alphabet indexes.
 * Parsing is independent of this and accepts other lengths than new_id makes.
 */
#include "util/ids.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace tavrin_host {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t thread_seed() {
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  // The thread's hash lets threads that start on the same tick get different seeds.
  return splitmix(ticks ^ splitmix(thread));
}

std::uint64_t wyrand(std::uint64_t& state) {
  state += 0x2d358dccaa6c78a5ULL;
  const u128 product =
      static_cast<u128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

// Lemire's multiply-and-reject: an index in [0, bound) without modulo bias.
std::uint64_t bounded(std::uint64_t& state, std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
  for (;;) {
    const u128 m = static_cast<u128>(wyrand(state)) * bound;
    // For a bound of 36 the threshold is 16, so a draw is repeated when the product's low half is
    // below 16; otherwise the high half is the index.
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

std::uint64_t& thread_state() {
  thread_local std::uint64_t state = thread_seed();
  return state;
}

}  // namespace

std::uint64_t thread_random_u64() { return wyrand(thread_state()); }

std::string new_id() {
  std::uint64_t& state = thread_state();
  std::string id(10, '0');
  for (char& c : id) c = kAlphabet[bounded(state, kAlphabet.size())];
  return id;
}

std::optional<std::string> parse_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace tavrin_host
