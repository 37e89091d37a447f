// Engine internals: items, shared-type branches, the struct store and transactions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "chunked_vector.hpp"
#include "client_table.hpp"
#include "key_map.hpp"
#include "key_set.hpp"
#include "packed_state.hpp"
#include "ycrdt/doc.hpp"

namespace ycrdt::detail {

// Content reference numbers of the wire format.
enum class ContentKind : uint8_t {
  GC = 0,
  Deleted = 1,
  Json = 2,
  Binary = 3,
  String = 4,
  Embed = 5,
  Format = 6,
  Type = 7,
  Any = 8,
  Doc = 9,
  Skip = 10,
};

// Type reference numbers of the wire format.
uint8_t type_ref(TypeKind k);

// Rarely used content kept out of line: Binary (value = bytes), Embed (value), Format (key, value),
// Doc (key = guid, value = options), and a not yet integrated Type (type_kind, key = node name).
struct Extra {
  std::string key;
  Any value;
  TypeKind type_kind = TypeKind::Unset;
};

// String: UTF-16 code units; Any and Json: values, one of them (a map entry's, most often) in place
// of a list; Type once integrated: its branch.
using Payload = std::variant<std::monostate, std::u16string, std::vector<Any>, std::unique_ptr<Extra>, Branch*, Any>;

// The values of an Any or Json payload.
inline std::span<const Any> values_of(const Payload& p) {
  if (const Any* one = std::get_if<Any>(&p)) return {one, 1};
  return std::get<std::vector<Any>>(p);
}

// The payload of values: one value in place, more in a list.
inline Payload values_payload(std::vector<Any> values) {
  if (values.size() == 1) return Payload(std::in_place_type<Any>, std::move(values.front()));
  return values;
}

enum ItemFlags : uint8_t {
  kHasOrigin = 1,
  kHasRightOrigin = 2,
  kDeleted = 4,
  kKeep = 8,
};

struct Item {
  Id id;
  uint64_t length = 0;
  Idx left = kNone;
  Idx right = kNone;
  Id origin;
  Id right_origin;
  Branch* parent = nullptr;
  const std::string* parent_sub = nullptr;  // key in parent->map: an interned key of the document
  Payload payload;
  ContentKind kind = ContentKind::GC;
  uint8_t flags = 0;

  bool is_gc() const { return kind == ContentKind::GC; }
  bool deleted() const { return (flags & kDeleted) != 0; }
  bool has_origin() const { return (flags & kHasOrigin) != 0; }
  bool has_right_origin() const { return (flags & kHasRightOrigin) != 0; }
  bool countable() const { return kind != ContentKind::Deleted && kind != ContentKind::Format && kind != ContentKind::GC; }
  Id last_id() const { return Id{id.client, id.clock + length - 1}; }
  Branch* type() const { return kind == ContentKind::Type ? std::get<Branch*>(payload) : nullptr; }
  const Extra& extra() const { return *std::get<std::unique_ptr<Extra>>(payload); }
};

struct Branch {
  // Words first, then the 32-bit indices, then the bytes: no padding between them.
  DocState* doc = nullptr;
  KeyMap map;           // key -> current (rightmost) item, kNone once collected
  uint64_t length = 0;  // countable, undeleted length of the sequence
  // Position cache for index lookups: the item `cache_item` starts at index `cache_index`.
  uint64_t cache_index = 0;
  std::string name;     // root name, or node name of an element or hook
  Idx item = kNone;     // item that holds this type; kNone for a root
  Idx start = kNone;    // first item of the sequence
  Idx cache_item = kNone;
  TypeKind kind = TypeKind::Unset;
  bool dead = false;    // its item was garbage-collected
  bool has_formats = false;  // a format item was ever integrated here (text attributes need tracking)
};

// The root types in name order. A document has a root or a few: one is held in place, more in
// a list of exactly their count (a root is added rarely, and each one is looked up by name).
class RootList {
 public:
  RootList() = default;
  RootList(const RootList&) = delete;
  RootList& operator=(const RootList&) = delete;
  ~RootList() {
    if (size_ > 1) delete[] many_;
  }

  Branch* const* begin() const { return size_ > 1 ? many_ : &one_; }
  Branch* const* end() const { return begin() + size_; }

  // The root of that name, or nullptr.
  Branch* find(std::string_view name) const {
    Branch* const* it = lower(name);
    return it != end() && (*it)->name == name ? *it : nullptr;
  }

  // Adds a root whose name none has yet.
  void insert(Branch* b) {
    const std::size_t at = static_cast<std::size_t>(lower(b->name) - begin());
    if (size_ == 0) {
      one_ = b;
    } else {
      auto longer = std::make_unique_for_overwrite<Branch*[]>(size_ + 1);
      std::copy(begin(), begin() + at, longer.get());
      longer[at] = b;
      std::copy(begin() + at, end(), longer.get() + at + 1);
      if (size_ > 1) delete[] many_;
      many_ = longer.release();
    }
    ++size_;
  }

 private:
  Branch* const* lower(std::string_view name) const {
    return std::lower_bound(begin(), end(), name, [](const Branch* b, std::string_view n) { return b->name < n; });
  }

  union {
    Branch* one_ = nullptr;  // size_ <= 1
    Branch** many_;          // size_ > 1: size_ of them
  };
  std::uint32_t size_ = 0;
};

// Sorted, merged ranges per client.
struct DeleteSet {
  std::map<ClientId, std::vector<std::pair<Clock, uint64_t>>> clients;  // (clock, len)

  void add(ClientId client, Clock clock, uint64_t len) { clients[client].emplace_back(clock, len); }
  void sort_and_merge();
  bool empty() const { return clients.empty(); }
  void merge_from(const DeleteSet& other);
};

// A decoded struct not yet integrated (from an update, or pending).
struct Ref {
  Id id;
  uint64_t length = 0;
  ContentKind kind = ContentKind::GC;  // GC, Skip or an item content
  uint8_t flags = 0;                   // kHasOrigin, kHasRightOrigin
  Id origin;
  Id right_origin;
  enum class ParentKind : uint8_t { None, Root, Item } parent_kind = ParentKind::None;
  std::string parent_name;
  Id parent_id;
  std::optional<std::string> parent_sub;
  Payload payload;
};

// Per client, structs ordered by clock.
using RefMap = std::map<ClientId, std::vector<Ref>>;

struct Pending {
  std::map<ClientId, Clock> missing;
  RefMap refs;
};

struct TxnState {
  // Each client's clock when the transaction began, by client: one block a transaction.
  std::vector<std::pair<ClientId, Clock>> before_state;
  // The client's clock when the transaction began (0 for a client it did not know).
  Clock before(ClientId client) const {
    auto it = std::lower_bound(before_state.begin(), before_state.end(), client,
                               [](const std::pair<ClientId, Clock>& e, ClientId c) { return e.first < c; });
    return it != before_state.end() && it->first == client ? it->second : 0;
  }
  DeleteSet delete_set;
  std::vector<Id> merge_structs;
  bool remote_own = false;  // a remote update carried structs under our own client id
};

// A small document holds a few items: the first chunk holds one.
using ItemStore = ChunkedVector<Item, 0>;

struct DocState {
  ClientId client_id = 0;
  // The guid given at construction, or null; when none was, `guid_bits` make one (kept as bits:
  // a generated guid is rarely read and its text would be a heap block of every document).
  std::unique_ptr<std::string> guid;
  uint64_t guid_bits[2] = {0, 0};
  uint64_t rng_state = 0;  // splitmix64: a new client id is rarely drawn after construction

  ItemStore items;
  ClientTable clients;  // structs by clock, contiguous from 0

  ChunkedVector<Branch, 0> branches;
  // The root types in name order; a document has a few, and each branch keeps its name.
  RootList roots;
  // Every map key ever used in the document, once: maps and items point at these.
  KeySet keys;

  // Rare or short-lived, so held out of line: an idle document pays a pointer for each.
  std::unique_ptr<Pending> pending;
  std::unique_ptr<DeleteSet> pending_ds;

  std::unique_ptr<TxnState> txn;

  std::vector<std::pair<ObserverId, UpdateObserver>> observers;  // in the order they were added
  ObserverId next_observer = 1;
  // Items merged away, for reuse: each one's `left` links the next (nothing else refers to them).
  Idx free_items = kNone;
  bool gc = true;

  // ---- store ----
  Item& at(Idx i) { return items[i]; }
  const Item& at(Idx i) const { return items[i]; }
  Idx new_item();
  void free_item(Idx i);
  Branch* new_branch(TypeKind kind, std::string name);
  Branch* root(std::string_view name);
  // The root of that name, or nullptr.
  Branch* find_root(std::string_view name) const;
  const std::string* intern(std::string_view key);
  // The interned key, or nullptr when no map of the document has held it.
  const std::string* interned(std::string_view key) const;

  Clock state(ClientId client) const;
  StateVector state_vector() const;
  // Index in clients[client] of the struct holding clock; the clock must exist.
  static size_t find_index(const IdxList& structs, const ItemStore& items, Clock clock);
  // Struct holding id, or kNone.
  Idx find(Id id) const;
  void add_struct(Idx i);

  // ---- item operations (integrate.cpp) ----
  Idx split(Idx left, uint64_t diff);
  Idx clean_start(Id id);
  Idx clean_end(Id id);
  void integrate(Idx i);
  void remove(Idx i);  // marks deleted (Item.delete)
  void gc_item(Idx i, bool parent_gcd);
  size_t try_merge_with_lefts(IdxList& structs, size_t pos);
  bool merge_with(Idx left, Idx right);

  // ---- updates (update.cpp) ----
  Result<void> apply_update(std::span<const uint8_t> update);
  // With txn_ds: only store structs past sv and that delete set (a transaction's update).
  std::vector<uint8_t> encode_diff(const StateVector& sv, const DeleteSet* txn_ds = nullptr) const;
  // What the transaction added: the structs past its clocks at the start and its delete set.
  std::vector<uint8_t> encode_txn_diff(const TxnState& txn) const;
  void write_item(Encoder& enc, const Item& it, uint64_t offset) const;
  // The deleted ranges of the store and the pending deletes, merged.
  DeleteSet delete_set() const;

  // ---- transactions (doc.cpp) ----
  void begin();
  // Cleans up after the open transaction; returns its update when it changed the document.
  std::optional<std::vector<uint8_t>> commit();
  uint64_t next_random();
  ClientId random_client_id();
};

// The wire form of a delete set.
std::vector<uint8_t> encode_delete_set(const DeleteSet& ds);
// What encode_delete_set wrote; empty for bytes that do not decode.
DeleteSet decode_delete_set(std::span<const uint8_t> bytes);

// Appends the wire form of content (from `offset` units into it).
void write_content(Encoder& enc, ContentKind kind, const Payload& p, uint64_t length, uint64_t offset);
// Splits content at `diff` units; returns the right part (surrogate halves become U+FFFD).
Payload split_payload(ContentKind kind, Payload& p, uint64_t diff);
// Joins right into left when the kind allows it.
bool merge_payload(ContentKind kind, Payload& left, Payload& right);

// JSON text of a value as JSON.stringify writes it; "undefined" for undefined.
std::string stringify(const Any& v);

}  // namespace ycrdt::detail
