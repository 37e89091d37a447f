// Struct store and item operations: splitting, YATA integration, deletion, GC and merging.
#include <algorithm>
#include <unordered_set>

#include "store.hpp"

namespace ycrdt::detail {

uint8_t type_ref(TypeKind k) {
  switch (k) {
    case TypeKind::Array: return 0;
    case TypeKind::Map: return 1;
    case TypeKind::Text: return 2;
    case TypeKind::XmlElement: return 3;
    case TypeKind::XmlFragment: return 4;
    case TypeKind::XmlHook: return 5;
    case TypeKind::XmlText: return 6;
    case TypeKind::Unset: break;
  }
  // Unset leaves the switch and shares the number of Map, so 1 alone doesn't tell the two apart.
  return 1;
}

// Freed slots are chained through their left field and reused first. The link must be read before
// the slot is reset, which would wipe it.
Idx DocState::new_item() {
  if (free_items != kNone) {
    Idx i = free_items;
    free_items = items[i].left;
    items[i] = Item{};
    return i;
  }
  items.emplace_back();
  return static_cast<Idx>(items.size() - 1);
}

// Nothing may still refer to i, since the next new_item() can hand the same index to another item.
// The reset comes before the link is stored for the same reason as above.
void DocState::free_item(Idx i) {
  items[i] = Item{};
  items[i].left = free_items;
  free_items = i;
}

Branch* DocState::new_branch(TypeKind kind, std::string name) {
  Branch& b = branches.emplace_back();
  b.doc = this;
  b.kind = kind;
  b.name = std::move(name);
  return &b;
}

Branch* DocState::find_root(std::string_view name) const { return roots.find(name); }

// Creates a missing root as Unset, leaving its kind to the first typed access; find_root() never
// creates one.
Branch* DocState::root(std::string_view name) {
  if (Branch* found = roots.find(name)) return found;
  Branch* b = new_branch(TypeKind::Unset, std::string(name));
  roots.insert(b);
  return b;
}

const std::string* DocState::intern(std::string_view key) {
  return keys.intern(key);
}

const std::string* DocState::interned(std::string_view key) const {
  return keys.find(key);
}

// The next clock expected from the client: a last struct at clock 7 with length 3 gives 10. This
// relies on the list being ordered by clock without gaps.
Clock DocState::state(ClientId client) const {
  auto it = clients.find(client);
  if (it == clients.end() || it->structs.empty()) return 0;
  const Item& last = items[it->structs.back()];
  return last.id.clock + last.length;
}

StateVector DocState::state_vector() const {
  StateVector sv;
  for (const auto& [client, structs] : clients)
    if (!structs.empty()) sv.set(client, state(client));
  return sv;
}

// Index of the last struct starting at or before clock; structs must not be empty. With starts 0,
// 5 and 9, clock 6 gives index 1. It doesn't check that the struct covers the clock, so one past
// the end still yields the last index.
size_t DocState::find_index(const IdxList& structs, const ItemStore& items, Clock clock) {
  // Most lookups hit the last struct (appends).
  if (items[structs.back()].id.clock <= clock) return structs.size() - 1;
  size_t lo = 0;
  size_t hi = structs.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (items[structs[mid]].id.clock <= clock) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 ? lo - 1 : 0;
}

Idx DocState::find(Id id) const {
  auto it = clients.find(id.client);
  if (it == clients.end() || it->structs.empty()) return kNone;
  // Without this test find_index would answer with the last struct for a clock not stored yet.
  if (id.clock >= state(id.client)) return kNone;
  return it->structs[find_index(it->structs, items, id.clock)];
}

// Only appends, so the item's clock must equal state(client) or the binary search in find_index
// breaks.
void DocState::add_struct(Idx i) {
  auto& structs = clients[items[i].id.client];
  structs.push_back(i);
}

// Cuts an item in two; diff must lie strictly between 0 and its length. Clock 10, length 5 and
// diff 2 leave 10 to 11 on the left and make a right part with id 12, length 3 and origin 11. The
// left part keeps its index.
Idx DocState::split(Idx left, uint64_t diff) {
  // Taken before L and R are bound, so that growth of the store can't invalidate them.
  Idx r = new_item();
  Item& L = items[left];
  Item& R = items[r];
  R.id = Id{L.id.client, L.id.clock + diff};
  R.length = L.length - diff;
  R.left = left;
  R.right = L.right;
  R.origin = Id{L.id.client, L.id.clock + diff - 1};
  R.right_origin = L.right_origin;
  R.flags = static_cast<uint8_t>(L.flags | kHasOrigin);
  R.parent = L.parent;
  R.parent_sub = L.parent_sub;
  R.kind = L.kind;
  R.payload = split_payload(L.kind, L.payload, diff);
  L.length = diff;
  L.right = r;
  if (R.right != kNone) items[R.right].left = r;
  // Lets commit() try to join the halves again if nothing came between them.
  if (txn) txn->merge_structs.push_back(R.id);
  // A key's slot holds the last item of its chain, which is now the right part.
  if (R.parent_sub && R.right == kNone) R.parent->map.slot(R.parent_sub) = r;
  auto& structs = clients[R.id.client];
  size_t pos = find_index(structs, items, L.id.clock);
  structs.insert(structs.begin() + static_cast<std::ptrdiff_t>(pos + 1), r);
  return r;
}

// The item that starts exactly at id, split off if needed. GC structs aren't split, so the result
// may then start earlier; kNone means the id isn't stored.
Idx DocState::clean_start(Id id) {
  Idx i = find(id);
  if (i == kNone) return kNone;
  const Item& it = items[i];
  if (it.id.clock < id.clock && !it.is_gc()) return split(i, id.clock - it.id.clock);
  return i;
}

Idx DocState::clean_end(Id id) {
  Idx i = find(id);
  if (i == kNone) return kNone;
  const Item& it = items[i];
  // The + 1 keeps id itself in the left part, which still has index i. For id 12 in an item of 10
  // to 14, diff is 3.
  if (id.clock != it.id.clock + it.length - 1 && !it.is_gc()) split(i, id.clock - it.id.clock + 1);
  return i;
}

namespace {
// Two missing origins count as equal, and their id values aren't compared.
bool same_origin(bool has_a, Id a, bool has_b, Id b) { return has_a == has_b && (!has_a || a == b); }
}  // namespace

// Expects left, right and parent to be set, and the client's earlier structs to be stored already.
// It finds the final place among concurrent inserts, links the item, then updates lengths, the
// store and the deletions that follow.
void DocState::integrate(Idx self) {
  Item* me = &items[self];
  Branch* parent = me->parent;
  // The first item of a map key's chain, or of the sequence.
  auto chain_start = [&]() -> Idx {
    if (me->parent_sub) {
      const Idx* f = parent->map.find(me->parent_sub);
      Idx o = f == nullptr ? kNone : *f;
      while (o != kNone && items[o].left != kNone) o = items[o].left;
      return o;
    }
    return parent->start;
  };

  // True when the chosen neighbours aren't adjacent, so other items may have been inserted between
  // them, or when the item has neither neighbour.
  bool conflict = (me->left == kNone && (me->right == kNone || items[me->right].left != kNone)) ||
                  (me->left != kNone && items[me->left].right != me->right);
  if (conflict) {
    Idx left = me->left;
    Idx o = left != kNone ? items[left].right : chain_start();
    // before_origin holds every item scanned so far; conflicting holds only those met since left
    // last moved.
    std::unordered_set<Idx> conflicting;
    std::unordered_set<Idx> before_origin;
    while (o != kNone && o != me->right) {
      const Item& oi = items[o];
      before_origin.insert(o);
      conflicting.insert(o);
      if (same_origin(me->has_origin(), me->origin, oi.has_origin(), oi.origin)) {
        // For the same origin the lower client id goes left. If clients 1 and 2 both insert at the
        // start, 2 arriving second steps past 1, while 1 arriving second stops before 2: both
        // replicas get 1, 2.
        if (oi.id.client < me->id.client) {
          left = o;
          conflicting.clear();
        } else if (same_origin(me->has_right_origin(), me->right_origin, oi.has_right_origin(), oi.right_origin)) {
          break;
        }
      } else if (oi.has_origin()) {
        Idx oo = find(oi.origin);
        if (oo != kNone && before_origin.count(oo)) {
          // oi hangs off an item already scanned. If that one lies left of the chosen place, oi
          // does too and left moves on; if it's still in conflict, the scan goes on without
          // moving.
          if (!conflicting.count(oo)) {
            left = o;
            conflicting.clear();
          }
        } else {
          // An origin outside the scanned range means oi belongs to an earlier item, so the place
          // is settled.
          break;
        }
      } else {
        break;
      }
      o = oi.right;
    }
    me->left = left;
  }

  if (me->left != kNone) {
    me->right = items[me->left].right;
    items[me->left].right = self;
  } else {
    Idx r;
    if (me->parent_sub) {
      r = chain_start();
    } else {
      r = parent->start;
      parent->start = self;
    }
    me->right = r;
  }
  if (me->right != kNone) {
    items[me->right].left = self;
  } else if (me->parent_sub) {
    // The last item of a key's chain is its current value, so the one it follows is deleted.
    parent->map.slot(me->parent_sub) = self;
    if (me->left != kNone) remove(me->left);
  }
  me = &items[self];
  // Must precede the remove(self) below, which subtracts the same length again.
  if (!me->parent_sub && me->countable() && !me->deleted()) parent->length += me->length;
  add_struct(self);
  if (me->kind == ContentKind::Deleted) {
    me->flags |= kDeleted;
    // remove() skips items that are already flagged, so the delete set has to be filled here.
    if (txn) txn->delete_set.add(me->id.client, me->id.clock, me->length);
  }
  if (Branch* t = me->type()) t->item = self;
  if (me->kind == ContentKind::Format) parent->has_formats = true;
  parent->cache_item = kNone;
  // Content under a deleted parent, or a map value with another to its right, is still stored to
  // keep clocks without gaps, but is deleted at once.
  if ((parent->item != kNone && items[parent->item].deleted()) || (me->parent_sub && me->right != kNone)) remove(self);
}

void DocState::remove(Idx first) {
  // Deleting a type deletes its children; a work list keeps deep nesting off the call stack.
  std::vector<Idx> work{first};
  while (!work.empty()) {
    Idx i = work.back();
    work.pop_back();
    Item& it = items[i];
    // Makes a second removal harmless: the length isn't subtracted twice and the delete set gets
    // no repeat.
    if (it.deleted()) continue;
    Branch* parent = it.parent;
    if (it.countable() && !it.parent_sub) parent->length -= it.length;
    it.flags |= kDeleted;
    if (txn) txn->delete_set.add(it.id.client, it.id.clock, it.length);
    parent->cache_item = kNone;
    Branch* t = it.type();
    if (!t) continue;
    auto visit = [&](Idx c) {
      const Item& ci = items[c];
      if (!ci.deleted()) {
        work.push_back(c);
      } else if (txn) {
        // An item deleted before this transaction is in neither its delete set nor its new
        // structs, so commit() would not otherwise try to merge it.
        if (ci.id.clock < txn->before(ci.id.client)) txn->merge_structs.push_back(ci.id);
      }
    };
    for (Idx c = t->start; c != kNone; c = items[c].right) visit(c);
    // Visits just the last item of a key's chain, because integrate() has deleted the one it
    // replaced.
    t->map.for_each([&](const std::string&, Idx c) {
      if (c != kNone) visit(c);
    });
  }
}

// Frees content but keeps the clock range. With parent_gcd false the item stays in its list as
// Deleted, so others can still use it as an origin; with true its parent is gone too and it
// becomes a bare GC struct.
void DocState::gc_item(Idx first, bool parent_gcd) {
  std::vector<std::pair<Idx, bool>> work{{first, parent_gcd}};
  while (!work.empty()) {
    auto [i, gcd] = work.back();
    work.pop_back();
    if (items[i].is_gc()) continue;
    if (Branch* b = items[i].type()) {
      for (Idx c = b->start; c != kNone; c = items[c].right) work.emplace_back(c, true);
      b->map.for_each([&](const std::string&, Idx& c) {
        // The slot leads to the last value only, so older ones are reached through left before the
        // slot is cleared.
        for (Idx x = c; x != kNone; x = items[x].left) work.emplace_back(x, true);
        c = kNone;
      });
      b->start = kNone;
      b->length = 0;
      b->cache_item = kNone;
      b->dead = true;
      b->item = kNone;
    }
    Item& it = items[i];
    it.payload = std::monostate{};
    if (gcd) {
      it.kind = ContentKind::GC;
      it.parent = nullptr;
      it.parent_sub = nullptr;
      it.flags = kDeleted;
    } else {
      it.kind = ContentKind::Deleted;
    }
  }
}

bool DocState::merge_with(Idx li, Idx ri) {
  Item& L = items[li];
  Item& R = items[ri];
  // GC structs have no links or payload to join. The caller must have checked that both are GC.
  if (L.is_gc()) {
    L.length += R.length;
    return true;
  }
  // Joins only what split() could have produced: adjacent in list and clock, with the right part's
  // origin on the left part's last id.
  if (L.kind != R.kind || !R.has_origin() || !(R.origin == L.last_id()) || L.right != ri ||
      !same_origin(L.has_right_origin(), L.right_origin, R.has_right_origin(), R.right_origin) ||
      L.id.client != R.id.client || L.id.clock + L.length != R.id.clock || L.deleted() != R.deleted())
    return false;
  if (!merge_payload(L.kind, L.payload, R.payload)) return false;
  Branch* p = L.parent;
  if (p->cache_item == ri) {
    p->cache_item = li;
    // The cached position moves from the start of R to that of L: index 8 with an L of length 3
    // becomes 5. It must run before L.length grows.
    if (!L.deleted() && L.countable()) p->cache_index -= L.length;
  }
  // The joined item is kept from GC as a whole if either part was.
  if (R.flags & kKeep) L.flags |= kKeep;
  L.right = R.right;
  if (L.right != kNone) items[L.right].left = li;
  L.length += R.length;
  return true;
}

// Folds structs[pos] into its left neighbours until a pair refuses, and returns how many were
// absorbed. Positions below pos - merged stay valid for callers walking left.
size_t DocState::try_merge_with_lefts(IdxList& structs, size_t pos) {
  size_t i = pos;
  for (; i > 0; --i) {
    Idx ri = structs[i];
    Idx li = structs[i - 1];
    Item& R = items[ri];
    Item& L = items[li];
    if (L.deleted() != R.deleted() || L.is_gc() != R.is_gc()) break;
    if (!merge_with(li, ri)) break;
    if (R.parent_sub) {
      Idx* f = R.parent->map.find(R.parent_sub);
      // The slot must move to the surviving item before ri is freed and its index reused.
      if (f != nullptr && *f == ri) *f = li;
    }
    free_item(ri);
  }
  size_t merged = pos - i;
  if (merged) {
    // Erased in one go after the loop, so the indices used there hold. With pos 4 and three
    // merges, entries 2 to 4 go and entry 1 covers them all.
    auto first = structs.begin() + static_cast<std::ptrdiff_t>(pos + 1 - merged);
    structs.erase(first, first + static_cast<std::ptrdiff_t>(merged));
  }
  return merged;
}

}  // namespace ycrdt::detail
