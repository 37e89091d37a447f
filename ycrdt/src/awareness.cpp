/*
 * Keeps a clock and an optional state string for each client and exchanges them as bytes. Incoming
 * bytes are decoded into an AwarenessUpdate, which apply() merges entry by entry, letting the
 * clock decide what is taken. Removing a state keeps the client's entry and clock, so an older
 * update cannot bring the state back. states_ counts the entries that have a state and must change
 * together with has_state, because encode_all() writes it as the entry count. Observers are told
 * after the table has been changed.
 */
#include "ycrdt/awareness.hpp"

#include <unordered_set>
#include <limits>
#include <utility>

#include "wire.hpp"

namespace ycrdt {

namespace {

// Any code other than unexpected_end is reported as overflow. The client is set to 0, as these
// errors are located by byte offset.
AwarenessError decode_error(Errc code, size_t offset) {
  return AwarenessError{code == Errc::unexpected_end ? AwarenessErrc::unexpected_end : AwarenessErrc::overflow, 0,
                        offset};
}

}  // namespace

std::string AwarenessError::text() const {
  switch (code) {
    case AwarenessErrc::unexpected_end:
      return "awareness update ends inside an entry at byte " + std::to_string(offset);
    case AwarenessErrc::overflow:
      return "awareness update has an oversized number at byte " + std::to_string(offset);
    case AwarenessErrc::unknown_client:
      return "client " + std::to_string(client) + " has no awareness entry";
  }
  return "awareness error";
}

std::expected<AwarenessUpdate, AwarenessError> decode_awareness_update(std::span<const uint8_t> data) {
  Decoder d(data);
  auto count = wire::read_var_uint(d, 64);
  if (!count) return std::unexpected(decode_error(count.error(), d.offset()));
  AwarenessUpdate update;
  // An entry takes at least three bytes: trust the count only as far as the input can hold it.
  update.entries.reserve(static_cast<size_t>(std::min<uint64_t>(*count, d.remaining() / 3)));
  for (uint64_t i = 0; i < *count; ++i) {
    AwarenessEntry entry;
    auto client = wire::read_var_uint(d, 64);
    if (!client) return std::unexpected(decode_error(client.error(), d.offset()));
    // The 32-bit limit is what lets the clock be narrowed to uint32_t below without loss.
    auto clock = wire::read_var_uint(d, 32);
    if (!clock) return std::unexpected(decode_error(clock.error(), d.offset()));
    auto len = wire::read_var_uint(d, 32);
    if (!len) return std::unexpected(decode_error(len.error(), d.offset()));
    auto bytes = d.read_raw(static_cast<size_t>(*len));
    if (!bytes) return std::unexpected(decode_error(Errc::unexpected_end, d.offset()));
    entry.client = *client;
    entry.clock = static_cast<uint32_t>(*clock);
    entry.state.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    update.entries.push_back(std::move(entry));
  }
  return update;
}

// Writes the form that decode_awareness_update reads: a count, then client, clock and state for
// each entry. States are written as given, so a removal must already carry kNullState.
std::vector<uint8_t> encode_awareness_update(std::span<const AwarenessEntry> entries) {
  Encoder e;
  e.write_var_uint(entries.size());
  for (const auto& entry : entries) {
    e.write_var_uint(entry.client & wire::kClientMask);
    e.write_var_uint(entry.clock);
    e.write_var_string(std::string_view(entry.state));
  }
  return e.take();
}

AwarenessChange Awareness::apply(const AwarenessUpdate& update) {
  // Clients whose entry was taken, in order of first appearance, and whether they were known
  // before this update; one update may name a client more than once.
  std::vector<std::pair<uint64_t, bool>> touched;
  std::unordered_set<uint64_t> seen;
  auto touch = [&](uint64_t client, bool was_known) {
    if (seen.insert(client).second) touched.emplace_back(client, was_known);
  };
  for (const auto& entry : update.entries) {
    const bool is_null = entry.state == kNullState;
    // An unknown client gets its entry here and is accepted with any clock, even 0 and even with a
    // null state, so that its clock is remembered.
    auto [it, inserted] = meta_.try_emplace(entry.client);
    Meta& m = it->second;
    // With clock 5 and a state stored, an incoming 6 is taken, 4 is ignored, and 5 is taken only
    // if it is null. Letting removal win a tie means repeating the same state changes nothing.
    if (!inserted && !(entry.clock > m.clock || (entry.clock == m.clock && is_null && m.has_state))) continue;
    touch(entry.client, !inserted);
    m.clock = entry.clock;
    if (is_null) {
      if (m.has_state) --states_;
      m.has_state = false;
      m.state.clear();
    } else {
      if (!m.has_state) ++states_;
      m.has_state = true;
      m.state = entry.state;
    }
  }
  // Sorting uses the state after the whole update. A new client that is added and removed within
  // one update is therefore not reported, and a known client that regains a state counts as
  // updated, not added.
  AwarenessChange change;
  for (const auto& [client, was_known] : touched) {
    const bool has_state = meta_.at(client).has_state;
    if (!was_known) {
      if (has_state) change.added.push_back(client);
    } else if (has_state) {
      change.updated.push_back(client);
    } else {
      change.removed.push_back(client);
    }
  }
  if (!change.empty()) notify(change);
  return change;
}

// Drops the state without notifying, which is left to the callers. Returns false if the client is
// unknown or has no state.
bool Awareness::take_state(uint64_t client) {
  auto it = meta_.find(client);
  if (it == meta_.end() || !it->second.has_state) return false;
  Meta& m = it->second;
  m.has_state = false;
  m.state.clear();
  // A removal at clock 7 is stored as 8, so peers that hold 7 accept it as newer. At the maximum
  // the clock stays put instead of wrapping to 0, and the tie rule in apply() still lets the
  // removal through.
  if (m.clock < std::numeric_limits<uint32_t>::max()) ++m.clock;
  --states_;
  return true;
}

bool Awareness::remove_state(uint64_t client) {
  if (!take_state(client)) return false;
  AwarenessChange change;
  change.removed.push_back(client);
  notify(change);
  return true;
}

// Sends at most one notification for the whole batch, leaving out repeated ids and clients that
// had no state.
void Awareness::remove_states(std::span<const uint64_t> clients) {
  AwarenessChange change;
  std::unordered_set<uint64_t> seen;
  for (auto id : clients) {
    if (seen.insert(id).second && take_state(id)) change.removed.push_back(id);
  }
  if (!change.empty()) notify(change);
}

// Gives nullptr both for an unknown client and for one whose state was removed; clock() tells the
// two apart. The pointer refers to the stored string, so copy it before changing the table.
const std::string* Awareness::state(uint64_t client) const {
  auto it = meta_.find(client);
  return it != meta_.end() && it->second.has_state ? &it->second.state : nullptr;
}

std::optional<uint32_t> Awareness::clock(uint64_t client) const {
  auto it = meta_.find(client);
  if (it == meta_.end()) return std::nullopt;
  return it->second.clock;
}

std::optional<AwarenessEntry> Awareness::entry(uint64_t client) const {
  auto it = meta_.find(client);
  if (it == meta_.end()) return std::nullopt;
  return AwarenessEntry{client, it->second.clock,
                        it->second.has_state ? it->second.state : std::string(kNullState)};
}

std::vector<uint64_t> Awareness::clients() const {
  std::vector<uint64_t> out;
  out.reserve(states_);
  for (const auto& [id, m] : meta_)
    if (m.has_state) out.push_back(id);
  return out;
}

std::vector<uint8_t> Awareness::encode_all() const {
  Encoder e;
  // The count goes out before the entries, so it must equal the number that pass the has_state
  // test below, or the reader would lose its place.
  e.write_var_uint(states_);
  for (const auto& [id, m] : meta_) {
    if (!m.has_state) continue;
    e.write_var_uint(id & wire::kClientMask);
    e.write_var_uint(m.clock);
    e.write_var_string(std::string_view(m.state));
  }
  return e.take();
}

// Unlike encode_all(), this also writes clients without a state, as kNullState, which is how a
// removal reaches peers. One unknown client fails the whole call before anything is encoded.
std::expected<std::vector<uint8_t>, AwarenessError> Awareness::encode(std::span<const uint64_t> clients) const {
  std::vector<uint64_t> unique;
  unique.reserve(clients.size());
  std::unordered_set<uint64_t> seen;
  for (auto id : clients) {
    if (!meta_.contains(id)) return std::unexpected(AwarenessError{AwarenessErrc::unknown_client, id, 0});
    // Repeats are dropped before the count is written, keeping the order of first appearance.
    if (seen.insert(id).second) unique.push_back(id);
  }
  Encoder e;
  e.write_var_uint(unique.size());
  for (auto id : unique) {
    const Meta& m = meta_.at(id);
    e.write_var_uint(id & wire::kClientMask);
    e.write_var_uint(m.clock);
    e.write_var_string(m.has_state ? std::string_view(m.state) : kNullState);
  }
  return e.take();
}

Awareness::ObserverId Awareness::observe(Observer observer) {
  const ObserverId id = next_observer_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void Awareness::unobserve(ObserverId id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

// Since the list is copied first, an observer removed during the run still receives this change,
// and one added during it starts with the next.
void Awareness::notify(const AwarenessChange& change) const {
  // A copy, so that an observer may unsubscribe itself while it runs.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) observer(*this, change);
}

}  // namespace ycrdt
