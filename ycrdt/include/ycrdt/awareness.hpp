// Awareness: the presence states of a shared document's clients (the Yjs awareness protocol).
//
// Per client id the awareness keeps a clock and the client's state as JSON text, byte for byte as
// received: it never parses or checks the text. A client whose state was removed keeps its clock
// (so older entries stay ignored) and reads as the text "null".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ycrdt {

// The state text that marks a removed client on the wire.
inline constexpr std::string_view kNullState = "null";

struct AwarenessEntry {
  uint64_t client = 0;
  uint32_t clock = 0;
  std::string state;  // JSON text; "null" for a removed client

  bool operator==(const AwarenessEntry&) const = default;
};

// A decoded awareness update: the entries in the order they were written.
struct AwarenessUpdate {
  std::vector<AwarenessEntry> entries;
};

// What one applied update or removal changed. A client appears in one list only.
struct AwarenessChange {
  std::vector<uint64_t> added;    // a new client with a state
  std::vector<uint64_t> updated;  // a known client with a new state, or only a newer clock
  std::vector<uint64_t> removed;  // a known client whose state was removed

  bool empty() const { return added.empty() && updated.empty() && removed.empty(); }
};

enum class AwarenessErrc : uint8_t {
  unexpected_end,  // the update ends inside an entry
  overflow,        // a number wider than its field (client 64 bits, clock 32 bits, count)
  unknown_client,  // encoding asked for a client the awareness has no entry for
};

struct AwarenessError {
  AwarenessErrc code;
  uint64_t client = 0;  // for unknown_client
  size_t offset = 0;    // for decode errors: where reading failed
  std::string text() const;
};

// Decodes an awareness update: varUint n, then n times varUint client id, varUint clock,
// varString state. Client ids are read as 64-bit and clocks as 32-bit values. The state text
// is kept as it stands (neither UTF-8 nor JSON is checked); bytes after the last entry are
// ignored.
std::expected<AwarenessUpdate, AwarenessError> decode_awareness_update(std::span<const uint8_t> data);

// Encodes entries as an awareness update. Client ids are written with their low 53 bits only.
std::vector<uint8_t> encode_awareness_update(std::span<const AwarenessEntry> entries);

class Awareness {
 public:
  using Observer = std::function<void(const Awareness&, const AwarenessChange&)>;
  using ObserverId = uint64_t;

  Awareness() = default;
  Awareness(const Awareness&) = delete;
  Awareness& operator=(const Awareness&) = delete;

  // Applies the entries one by one, then runs the observers once when anything changed.
  // A client not known yet is stored whatever its clock; a known client's entry is taken when its
  // clock is newer, or equal with the state "null" while a state is stored; every other entry is
  // ignored. Returns the change (empty when nothing changed).
  AwarenessChange apply(const AwarenessUpdate& update);

  // Removes one client's state and raises its clock by one, then runs the observers with this
  // client alone. Returns false (and changes nothing) when the client has no state.
  bool remove_state(uint64_t client);
  // remove_state for each client, with one run of the observers for all of them (none when no
  // client had a state), so that a peer leaving with many clients makes one message, not many.
  void remove_states(std::span<const uint64_t> clients);

  // The client's state text, or nullptr when it has none (unknown or removed).
  const std::string* state(uint64_t client) const;
  // The client's stored clock, also for a removed client; nullopt for an unknown one.
  std::optional<uint32_t> clock(uint64_t client) const;
  // The client's entry ("null" for a removed one); nullopt for an unknown client.
  std::optional<AwarenessEntry> entry(uint64_t client) const;

  // The clients that have a state, in ascending id order.
  std::vector<uint64_t> clients() const;
  size_t state_count() const { return states_; }

  // An awareness update of every client that has a state (removed clients are left out).
  std::vector<uint8_t> encode_all() const;
  // An awareness update of the given clients in the given order, each with its stored clock and
  // state or "null"; a client listed twice is written once. Fails on a client with no entry.
  std::expected<std::vector<uint8_t>, AwarenessError> encode(std::span<const uint64_t> clients) const;

  ObserverId observe(Observer observer);
  void unobserve(ObserverId id);

 private:
  struct Meta {
    uint32_t clock = 0;
    bool has_state = false;
    std::string state;
  };

  bool take_state(uint64_t client);
  void notify(const AwarenessChange& change) const;

  std::map<uint64_t, Meta> meta_;
  size_t states_ = 0;
  std::vector<std::pair<ObserverId, Observer>> observers_;
  ObserverId next_observer_ = 1;
};

}  // namespace ycrdt
