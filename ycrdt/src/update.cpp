// Update format v1: decoding, integration with pending structs and deletes, and encoding.
#include <algorithm>

#include "store.hpp"

namespace ycrdt::detail {

namespace {

// Repacks the error of one Result so that a function returning another Result type can pass it on.
// YTRY relies on this, since callers here return Id, Any or void.
template <class T>
std::unexpected<Error> fail(const Result<T>& r) {
  return std::unexpected(r.error());
}

// Evaluates expr once, returns early on failure and otherwise moves the value into a new variable
// var. It expands to several statements and declares two names, so it needs a braced scope and
// can't be the lone body of an if. The same var can't be used twice in one scope.
#define YTRY(var, expr)                  \
  auto var##_r = (expr);                 \
  if (!var##_r) return fail(var##_r);    \
  auto var = std::move(*var##_r)

// Client comes before clock, the order in which write_item and write_ref put ids on the wire.
Result<Id> read_id(Decoder& d) {
  YTRY(client, d.read_var_uint());
  YTRY(clock, d.read_var_uint());
  return Id{client, clock};
}

Result<Any> read_json_text(Decoder& d) {
  // The offset is taken before the string is read, so a JSON error points at the start of the text
  // and not past it.
  size_t at = d.offset();
  YTRY(text, d.read_var_string());
  auto v = parse_json(text);
  if (!v) return std::unexpected(Error{v.error().code, at});
  return v;
}

// Maps the wire number to a kind by an explicit switch, so a number outside 0 to 6 fails with the
// offset of that number instead of becoming an invalid enum value.
Result<TypeKind> read_type_kind(Decoder& d) {
  size_t at = d.offset();
  YTRY(ref, d.read_var_uint());
  switch (ref) {
    case 0: return TypeKind::Array;
    case 1: return TypeKind::Map;
    case 2: return TypeKind::Text;
    case 3: return TypeKind::XmlElement;
    case 4: return TypeKind::XmlFragment;
    case 5: return TypeKind::XmlHook;
    case 6: return TypeKind::XmlText;
    default: return std::unexpected(Error{Errc::unknown_tag, at});
  }
}

// Reads the content of an item; sets r.length.
Result<void> read_content(Decoder& d, Ref& r) {
  // Start of the content, reported when the kind has no case below. The length set here is the
  // number of clock values the item takes up, which read_structs then adds to its running clock.
  size_t at = d.offset();
  switch (r.kind) {
    case ContentKind::Deleted: {
      YTRY(len, d.read_var_uint());
      r.length = len;
      return {};
    }
    case ContentKind::Json: {
      YTRY(len, d.read_var_uint());
      // Each value needs at least the byte of its string length, so a count above the bytes left
      // can't be met. Checking first stops a huge count before the loop starts.
      if (len > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
      std::vector<Any> values;
      for (uint64_t i = 0; i < len; ++i) {
        size_t vat = d.offset();
        YTRY(text, d.read_var_string());
        // The bare word undefined isn't valid JSON, so it is turned into a default Any before the
        // parser sees it.
        if (text == "undefined") {
          values.emplace_back();
          continue;
        }
        auto v = parse_json(text);
        if (!v) return std::unexpected(Error{v.error().code, vat});
        values.push_back(std::move(*v));
      }
      // One clock per value: three values make an item of length 3 that can later be split between
      // them.
      r.length = values.size();
      r.payload = values_payload(std::move(values));
      return {};
    }
    case ContentKind::Binary: {
      YTRY(bytes, d.read_var_uint8_array());
      auto e = std::make_unique<Extra>();
      e->value = Any{Any::Bytes(bytes.begin(), bytes.end())};
      r.payload = std::move(e);
      r.length = 1;
      return {};
    }
    case ContentKind::String: {
      YTRY(s, d.read_var_string());
      std::u16string u = utf8_to_utf16(s);
      // Length counts UTF-16 units, not bytes. A character outside the basic plane is 4 bytes of
      // UTF-8 but adds 2 to the clock, so measuring the UTF-8 text would shift the id of each
      // later struct of this client.
      r.length = u.size();
      r.payload = std::move(u);
      return {};
    }
    case ContentKind::Embed: {
      YTRY(v, read_json_text(d));
      auto e = std::make_unique<Extra>();
      e->value = std::move(v);
      r.payload = std::move(e);
      r.length = 1;
      return {};
    }
    case ContentKind::Format: {
      YTRY(key, d.read_var_string());
      YTRY(v, read_json_text(d));
      auto e = std::make_unique<Extra>();
      e->key = std::move(key);
      e->value = std::move(v);
      r.payload = std::move(e);
      r.length = 1;
      return {};
    }
    case ContentKind::Type: {
      YTRY(tk, read_type_kind(d));
      auto e = std::make_unique<Extra>();
      e->type_kind = tk;
      // These two kinds carry a name after the kind number. It has to be consumed here even if
      // unused, or the next struct would be read from the wrong byte. integrate_ref hands the key
      // to the new branch.
      if (tk == TypeKind::XmlElement || tk == TypeKind::XmlHook) {
        YTRY(name, d.read_var_string());
        e->key = std::move(name);
      }
      r.payload = std::move(e);
      r.length = 1;
      return {};
    }
    case ContentKind::Any: {
      YTRY(len, d.read_var_uint());
      if (len > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
      std::vector<Any> values;
      for (uint64_t i = 0; i < len; ++i) {
        YTRY(v, d.read_any());
        values.push_back(std::move(v));
      }
      r.length = values.size();
      r.payload = values_payload(std::move(values));
      return {};
    }
    case ContentKind::Doc: {
      YTRY(guid, d.read_var_string());
      YTRY(opts, d.read_any());
      auto e = std::make_unique<Extra>();
      e->key = std::move(guid);
      e->value = std::move(opts);
      r.payload = std::move(e);
      r.length = 1;
      return {};
    }
    default: return std::unexpected(Error{Errc::unknown_tag, at});
  }
}

// Reads one block per client. Only the first clock of a block is on the wire; the clocks of the
// later structs follow by adding up lengths, so one wrong length would misplace the rest of the
// block.
Result<void> read_structs(Decoder& d, RefMap& out) {
  YTRY(num_clients, d.read_var_uint());
  if (num_clients > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
  for (uint64_t c = 0; c < num_clients; ++c) {
    YTRY(num_structs, d.read_var_uint());
    if (num_structs > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
    YTRY(client, d.read_var_uint());
    YTRY(clock, d.read_var_uint());
    std::vector<Ref> refs;
    for (uint64_t i = 0; i < num_structs; ++i) {
      size_t at = d.offset();
      YTRY(info, d.read_u8());
      Ref r;
      r.id = Id{client, clock};
      // The low five bits hold the kind and the top three are flags: 0x80 origin, 0x40 right
      // origin, 0x20 parent key. For example 0x84 is kind 4 with an origin.
      uint8_t ref = info & 0x1F;
      // GC and skip structs are just a length. They have no origins, parent or content, and their
      // flag bits are ignored.
      if (ref == 0 || ref == 10) {
        r.kind = ref == 0 ? ContentKind::GC : ContentKind::Skip;
        YTRY(len, d.read_var_uint());
        r.length = len;
      } else {
        if (ref > 10) return std::unexpected(Error{Errc::unknown_tag, at});
        r.kind = static_cast<ContentKind>(ref);
        if (info & 0x80) {
          YTRY(o, read_id(d));
          r.origin = o;
          r.flags |= kHasOrigin;
        }
        if (info & 0x40) {
          YTRY(o, read_id(d));
          r.right_origin = o;
          r.flags |= kHasRightOrigin;
        }
        // The parent is on the wire only if both origins are absent. With an origin, parent_kind
        // isn't set here and get_missing copies the parent from the neighbour. The 0x20 bit may be
        // set in that case too, but no key follows, so it is looked at only inside this branch.
        if ((info & 0xC0) == 0) {
          YTRY(is_root, d.read_var_uint());
          if (is_root == 1) {
            YTRY(name, d.read_var_string());
            r.parent_kind = Ref::ParentKind::Root;
            r.parent_name = std::move(name);
          } else {
            YTRY(pid, read_id(d));
            r.parent_kind = Ref::ParentKind::Item;
            r.parent_id = pid;
          }
          if (info & 0x20) {
            YTRY(sub, d.read_var_string());
            r.parent_sub = std::move(sub);
          }
        }
        auto c2 = read_content(d, r);
        if (!c2) return std::unexpected(c2.error());
      }
      // A struct of length zero would occupy no clock, leaving two structs with the same id, so it
      // is refused.
      if (r.length == 0) return std::unexpected(Error{Errc::malformed, at});
      // Compares by subtraction, so the test itself can't wrap. After it passes, clock plus length
      // stays within kMaxSafeInteger, which later range arithmetic relies on.
      if (r.length > kMaxSafeInteger - clock) return std::unexpected(Error{Errc::int_overflow, at});
      clock += r.length;
      refs.push_back(std::move(r));
    }
    // A client listed twice: the later list wins, as in yjs.
    out[client] = std::move(refs);
  }
  return {};
}

// Appends ranges as they come, unsorted and possibly overlapping. Callers that need order must
// call sort_and_merge afterwards.
Result<void> read_delete_set(Decoder& d, DeleteSet& ds) {
  YTRY(num_clients, d.read_var_uint());
  if (num_clients > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
  for (uint64_t c = 0; c < num_clients; ++c) {
    YTRY(client, d.read_var_uint());
    YTRY(n, d.read_var_uint());
    if (n > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
    for (uint64_t i = 0; i < n; ++i) {
      size_t at = d.offset();
      YTRY(clock, d.read_var_uint());
      YTRY(len, d.read_var_uint());
      if (len > kMaxSafeInteger - clock) return std::unexpected(Error{Errc::int_overflow, at});
      // Empty ranges delete nothing and are dropped, so a set made only of them adds no client.
      if (len > 0) ds.add(client, clock, len);
    }
  }
  return {};
}

}  // namespace

// Sorts by start, then compacts in place with w as the last kept range. Touching ranges join as
// well as overlapping ones: (0,3), (3,2), (7,1) become (0,5), (7,1). The max keeps a longer range
// that contains the next one: (0,10), (2,3) stays (0,10).
void DeleteSet::sort_and_merge() {
  for (auto& [client, ranges] : clients) {
    std::sort(ranges.begin(), ranges.end());
    size_t w = 0;
    for (size_t r = 1; r < ranges.size(); ++r) {
      auto& cur = ranges[w];
      if (ranges[r].first <= cur.first + cur.second) {
        cur.second = std::max(cur.second, ranges[r].first + ranges[r].second - cur.first);
      } else {
        ranges[++w] = ranges[r];
      }
    }
    // An empty list must be left alone, because w + 1 would grow it by a bogus (0,0) range.
    if (!ranges.empty()) ranges.resize(w + 1);
  }
}

// Appends first and merges once at the end, so neither side has to be sorted beforehand.
void DeleteSet::merge_from(const DeleteSet& other) {
  for (const auto& [client, ranges] : other.clients) {
    auto& mine = clients[client];
    mine.insert(mine.end(), ranges.begin(), ranges.end());
  }
  sort_and_merge();
}

namespace {

// Where a ref lands in the store, filled by get_missing and used by integrate_ref. A null parent
// means there is no place for the content, and the ref is then stored as GC.
struct Resolved {
  Idx left = kNone;
  Idx right = kNone;
  Branch* parent = nullptr;
  const std::string* parent_sub = nullptr;
};

}  // namespace

// The engine's view of one update being integrated.
class Integrator {
 public:
  explicit Integrator(DocState& s) : s_(s) {}

  // Integrates what it can of refs; returns what must wait.
  std::optional<Pending> integrate_structs(RefMap& refs) {
    // Read position in one client's list; i is the next index to take. Target and the stack below
    // hold pointers into the lists of refs, so those lists must not grow or shrink during the
    // loop.
    struct Target {
      std::vector<Ref>* refs;
      size_t i = 0;
    };
    std::map<ClientId, Target> targets;
    for (auto& [client, list] : refs)
      if (!list.empty()) targets[client] = Target{&list, 0};
    if (targets.empty()) return std::nullopt;
    std::vector<ClientId> ids;
    for (auto& [client, t] : targets) ids.push_back(client);  // ascending; taken from the back

    // Returns the highest client that still has refs to take, dropping exhausted or removed
    // clients from the back of ids, or null when none is left.
    auto next_target = [&]() -> Target* {
      while (!ids.empty()) {
        auto it = targets.find(ids.back());
        if (it != targets.end() && it->second.i < it->second.refs->size()) return &it->second;
        ids.pop_back();
      }
      return nullptr;
    };

    Pending rest;
    Target* cur = nullptr;
    // Refs waiting for another client's struct, the most recently blocked one on top.
    std::vector<Ref*> stack;
    // Clock reached per client in this run, read from the store at first sight and advanced after
    // each integrated ref.
    std::unordered_map<ClientId, Clock> state;
    // Keeps the lowest clock per client. apply_update retries once the store has passed one of
    // these, so the lowest gives the earliest useful retry.
    auto update_missing = [&](ClientId client, Clock clock) {
      auto it = rest.missing.find(client);
      if (it == rest.missing.end() || it->second > clock) rest.missing[client] = clock;
    };
    // Clients whose remaining structs moved to rest, and from which index of their list.
    std::unordered_map<ClientId, size_t> moved_from;
    // Gives up on the whole stack. For each client on it, the list from its earliest stacked ref
    // to the end moves to rest, since later structs can't go in before earlier ones. The client is
    // also removed from targets and ids, so the loop won't pick it again. If it was the current
    // one, cur is cleared because erasing the target would leave it dangling.
    auto add_stack_to_rest = [&]() {
      for (Ref* r : stack) {
        ClientId client = r->id.client;
        auto& list = refs[client];
        size_t idx = static_cast<size_t>(r - list.data());
        auto& dst = rest.refs[client];
        auto t = targets.find(client);
        if (t != targets.end()) {
          size_t start = std::min(t->second.i - 1, idx);
          for (Ref* q : stack)
            if (q->id.client == client) start = std::min(start, static_cast<size_t>(q - list.data()));
          for (size_t k = start; k < list.size(); ++k) dst.push_back(std::move(list[k]));
          moved_from[client] = start;
          if (cur == &t->second) cur = nullptr;
          targets.erase(t);
          ids.erase(std::remove(ids.begin(), ids.end(), client), ids.end());
        } else if (idx < moved_from[client]) {
          dst.insert(dst.begin(), std::move(*r));
          moved_from[client] = idx;
        }
      }
      stack.clear();
    };

    cur = next_target();
    if (!cur) return std::nullopt;
    Ref* head = &(*cur->refs)[cur->i++];
    while (true) {
      if (head->kind != ContentKind::Skip) {
        ClientId client = head->id.client;
        auto st = state.find(client);
        Clock local = st != state.end() ? st->second : s_.state(client);
        if (st == state.end()) state[client] = local;
        if (local < head->id.clock) {
          stack.push_back(head);
          // There is a gap before this ref. With the store at 5 and the ref at 8, 7 is recorded,
          // and the retry test 7 < state holds once the state reaches 8.
          update_missing(client, head->id.clock - 1);
          add_stack_to_rest();
        } else if (local - head->id.clock < head->length) {
          // Part of the ref may be known already. With the store at 12 and a ref at clock 10 of
          // length 5, offset is 2 and the last 3 units are integrated. At 15 the condition above
          // fails, and the ref is dropped as a duplicate.
          uint64_t offset = local - head->id.clock;
          Resolved res;
          auto missing = get_missing(*head, res);
          if (missing) {
            stack.push_back(head);
            auto t = targets.find(*missing);
            // The update has nothing more from the client this ref depends on, so the dependency
            // must come with a later update. The recorded clock is the current state, so any
            // progress of that client triggers a retry.
            if (t == targets.end() || t->second.i >= t->second.refs->size()) {
              update_missing(*missing, s_.state(*missing));
              add_stack_to_rest();
            } else {
              // Takes the next ref of the needed client and skips the pop below, so the dependency
              // is handled before the blocked ref. Each such step uses up one ref, so refs waiting
              // on each other end at an exhausted list and don't loop forever.
              head = &(*t->second.refs)[t->second.i++];
              continue;
            }
          } else {
            integrate_ref(*head, res, offset);
            state[client] = head->id.clock + head->length;
          }
        }
      }
      // Blocked refs are tried again before new ones are taken, because the ref just handled may
      // have been what they waited for. get_missing then runs afresh and may find a second
      // dependency.
      if (!stack.empty()) {
        head = stack.back();
        stack.pop_back();
      } else if (cur && cur->i < cur->refs->size()) {
        head = &(*cur->refs)[cur->i++];
      } else {
        cur = next_target();
        if (!cur) break;
        head = &(*cur->refs)[cur->i++];
      }
    }
    // Looking up a client in rest.refs creates its entry even if nothing is moved there, so empty
    // lists are removed before deciding whether anything waits.
    for (auto it = rest.refs.begin(); it != rest.refs.end();) {
      if (it->second.empty()) it = rest.refs.erase(it);
      else ++it;
    }
    if (rest.refs.empty()) return std::nullopt;
    return rest;
  }

  // Deletes what exists; returns the ranges beyond the known state.
  DeleteSet apply_delete_set(const DeleteSet& ds) {
    DeleteSet unapplied;
    for (const auto& [client, ranges] : ds.clients) {
      Clock state = s_.state(client);
      for (const auto& [clock, len] : ranges) {
        Clock end = clock + len;
        // The whole range lies past the known structs, so it is kept for later in full.
        if (clock >= state) {
          unapplied.add(client, clock, len);
          continue;
        }
        // Only the tail is unknown. With state 10 and the range (8,5), the part (10,3) waits and
        // clocks 8 and 9 are deleted now.
        if (state < end) unapplied.add(client, state, end - state);
        auto& structs = s_.clients[client];
        size_t index = DocState::find_index(structs, s_.items, clock);
        {
          Item& first = s_.items[structs[index]];
          // The range may begin inside a live item. Splitting keeps the part before clock alive,
          // and index moves on to the right half. An item already deleted needs no cut, since the
          // loop passes over it.
          if (!first.deleted() && first.id.clock < clock) {
            s_.split(structs[index], clock - first.id.clock);
            ++index;
          }
        }
        while (index < structs.size()) {
          Idx i = structs[index++];
          Item& it = s_.items[i];
          if (it.id.clock >= end) break;
          if (!it.deleted()) {
            // Cuts off the part past the range before removing. For the range (4,3) and a live
            // item covering clocks 2 to 11, the first split leaves an item starting at 4, this one
            // cuts it after 3 units, and only 4 to 6 are removed.
            if (end < it.id.clock + it.length) s_.split(i, end - it.id.clock);
            s_.remove(i);
          }
        }
      }
    }
    unapplied.sort_and_merge();
    return unapplied;
  }

 private:
  // Returns a client whose structs must come first, or nothing once res is filled. The dependency
  // checks all run before anything is changed, so a ref that has to wait keeps its origins and
  // causes no splits.
  std::optional<ClientId> get_missing(Ref& r, Resolved& res) {
    if (r.flags & kHasOrigin && r.origin.clock >= s_.state(r.origin.client)) return r.origin.client;
    if (r.flags & kHasRightOrigin && r.right_origin.clock >= s_.state(r.right_origin.client))
      return r.right_origin.client;
    if (r.parent_kind == Ref::ParentKind::Item && r.parent_id.clock >= s_.state(r.parent_id.client))
      return r.parent_id.client;
    if (r.kind == ContentKind::GC) return std::nullopt;

    if (r.flags & kHasOrigin) {
      // The origin may sit inside a longer item, so the store is asked for an item ending there.
      // r.origin is then taken from the item found, so left and origin agree. The right side does
      // the same with the first id.
      res.left = s_.clean_end(r.origin);
      r.origin = s_.items[res.left].last_id();
    }
    if (r.flags & kHasRightOrigin) {
      res.right = s_.clean_start(r.right_origin);
      r.right_origin = s_.items[res.right].id;
    }
    bool left_gc = res.left != kNone && s_.items[res.left].is_gc();
    bool right_gc = res.right != kNone && s_.items[res.right].is_gc();
    // A collected neighbour no longer tells which type it was in, so the ref gets no parent and
    // becomes GC too.
    if (left_gc || right_gc) {
      res.parent = nullptr;
    } else if (r.parent_kind == Ref::ParentKind::None) {
      // No parent came with the ref because it has an origin. A neighbour lies in the same parent
      // under the same key, so both are copied from the left one, or from the right one if there
      // is no left.
      const Item* from = res.left != kNone ? &s_.items[res.left] : res.right != kNone ? &s_.items[res.right] : nullptr;
      if (from) {
        res.parent = from->parent;
        res.parent_sub = from->parent_sub;
      }
    } else if (r.parent_kind == Ref::ParentKind::Item) {
      // The parent item may hold something other than a type, or its branch may be dead. Either
      // way parent ends up null and the ref is stored as GC.
      Idx p = s_.find(r.parent_id);
      res.parent = p != kNone ? s_.items[p].type() : nullptr;
      if (res.parent && res.parent->dead) res.parent = nullptr;
    } else {
      res.parent = s_.root(r.parent_name);
    }
    if (res.parent && r.parent_kind != Ref::ParentKind::None && r.parent_sub) {
      // The item keeps this pointer after the update's refs are gone, so it must point at the
      // store's interned string and not at the one inside the ref.
      res.parent_sub = s_.intern(*r.parent_sub);
      (void)res.parent->map.slot(res.parent_sub);
    }
    return std::nullopt;
  }

  // Turns a ref into a stored item, leaving out the first offset units that the store already has.
  // It must follow a get_missing call that returned nothing, since it relies on res.
  void integrate_ref(Ref& r, Resolved& res, uint64_t offset) {
    if (r.id.client == s_.client_id && s_.txn) s_.txn->remote_own = true;
    if (r.kind == ContentKind::GC) {
      Idx i = s_.new_item();
      Item& it = s_.items[i];
      // Moving the start forward and shortening by the same amount keeps the end fixed, so the
      // client's clocks stay without gap or overlap.
      it.id = Id{r.id.client, r.id.clock + offset};
      it.length = r.length - offset;
      it.kind = ContentKind::GC;
      it.flags = kDeleted;
      s_.add_struct(i);
      return;
    }
    Id id = r.id;
    uint64_t length = r.length;
    Payload payload;
    if (offset > 0) {
      id.clock += offset;
      // The remainder is attached to the unit just before it. For clock 10 and offset 2 the new id
      // is 12, and both left and origin become the item ending at 11. write_item builds the same
      // origin when it sends part of an item.
      res.left = s_.clean_end(Id{id.client, id.clock - 1});
      r.origin = s_.items[res.left].last_id();
      r.flags |= kHasOrigin;
      if (s_.items[res.left].is_gc()) res.parent = nullptr;
      payload = split_payload(r.kind, r.payload, offset);
      length -= offset;
    } else {
      payload = std::move(r.payload);
    }
    Idx i = s_.new_item();
    Item& it = s_.items[i];
    it.id = id;
    it.length = length;
    // The content has no place, but its clocks must still be filled, or later structs of this
    // client would look like a gap. A GC of the same length does that and the payload is
    // discarded.
    if (!res.parent) {
      it.kind = ContentKind::GC;
      it.flags = kDeleted;
      s_.add_struct(i);
      return;
    }
    it.left = res.left;
    it.right = res.right;
    it.origin = r.origin;
    it.right_origin = r.right_origin;
    it.flags = r.flags & (kHasOrigin | kHasRightOrigin);
    it.parent = res.parent;
    it.parent_sub = res.parent_sub;
    it.kind = r.kind;
    if (r.kind == ContentKind::Type) {
      // The decoded kind and name become a live branch in the store, and the item points at that
      // branch in place of the decoded Extra.
      auto& e = std::get<std::unique_ptr<Extra>>(payload);
      Branch* b = s_.new_branch(e->type_kind, std::move(e->key));
      it.payload = b;
    } else {
      it.payload = std::move(payload);
    }
    s_.integrate(i);
  }

  DocState& s_;
};

namespace {

// Joins newly blocked structs with those already waiting. The lowest missing clock per client
// wins, as in integrate_structs.
void merge_pending(Pending& into, Pending&& more) {
  for (auto& [client, clock] : more.missing) {
    auto it = into.missing.find(client);
    if (it == into.missing.end() || it->second > clock) into.missing[client] = clock;
  }
  for (auto& [client, list] : more.refs) {
    auto& dst = into.refs[client];
    for (auto& r : list) dst.push_back(std::move(r));
    // Refs must be in clock order for the next attempt. Two that overlap but differ in length both
    // stay; integration later trims or drops the covered part through its offset.
    std::stable_sort(dst.begin(), dst.end(), [](const Ref& a, const Ref& b) { return a.id.clock < b.id.clock; });
    // The same struct delivered twice waits once.
    auto last = std::unique(dst.begin(), dst.end(), [](const Ref& a, const Ref& b) {
      return a.id.clock == b.id.clock && a.length == b.length && a.kind == b.kind;
    });
    dst.erase(last, dst.end());
  }
}

}  // namespace

// Decodes everything before touching the store, so malformed input returns an error with the
// document unchanged. Structs go in before deletes because an update may delete what it brings
// itself. What can't be applied yet is kept in pending and pending_ds for a later call.
Result<void> DocState::apply_update(std::span<const uint8_t> update) {
  Decoder d(update);
  RefMap refs;
  DeleteSet ds;
  if (auto r = read_structs(d, refs); !r) return r;
  if (auto r = read_delete_set(d, ds); !r) return r;
  ds.sort_and_merge();

  Integrator in(*this);
  while (true) {
    auto rest = in.integrate_structs(refs);
    bool retry = false;
    if (pending) {
      // Checked after integration: passing any recorded clock is enough to try the waiting structs
      // again.
      for (const auto& [client, clock] : pending->missing)
        if (clock < state(client)) {
          retry = true;
          break;
        }
      // New leftovers join the old ones before a retry, so the second pass sees both and can
      // resolve one with the other.
      if (rest) merge_pending(*pending, std::move(*rest));
    } else if (rest) {
      pending = std::make_unique<Pending>(std::move(*rest));
    }
    DeleteSet ds_rest = in.apply_delete_set(ds);
    if (pending_ds) {
      // Deletes kept from earlier calls are tried on each pass, as the structs they name may just
      // have arrived. What remains of both sets is merged and replaces pending_ds.
      DeleteSet ds_rest2 = in.apply_delete_set(*pending_ds);
      ds_rest.merge_from(ds_rest2);
    }
    if (ds_rest.empty()) pending_ds.reset();
    else if (pending_ds) *pending_ds = std::move(ds_rest);
    else pending_ds = std::make_unique<DeleteSet>(std::move(ds_rest));
    if (!retry) break;
    // The waiting refs become the input of a second pass. ds is emptied because its deletes are
    // already applied or held in pending_ds. With pending cleared, retry can't be set again, so
    // there are at most two passes.
    refs = std::move(pending->refs);
    pending.reset();
    ds = DeleteSet{};
  }
  return {};
}

// ---- encoding ----

void DocState::write_item(Encoder& enc, const Item& it, uint64_t offset) const {
  if (it.is_gc()) {
    enc.write_u8(0);
    // A partly known GC is sent as its remaining length only; the block's first clock already
    // includes the offset.
    enc.write_var_uint(it.length - offset);
    return;
  }
  bool has_origin = offset > 0 || it.has_origin();
  // When the front is cut off, the rest follows the last unit left out: clock 10 with offset 2
  // gives origin 11. An item that had no origin gets one this way, and its parent is then not
  // written.
  Id origin = offset > 0 ? Id{it.id.client, it.id.clock + offset - 1} : it.origin;
  uint8_t info = static_cast<uint8_t>(static_cast<uint8_t>(it.kind) | (has_origin ? 0x80 : 0) |
                                      (it.has_right_origin() ? 0x40 : 0) | (it.parent_sub ? 0x20 : 0));
  enc.write_u8(info);
  if (has_origin) {
    enc.write_var_uint(origin.client);
    enc.write_var_uint(origin.clock);
  }
  if (it.has_right_origin()) {
    enc.write_var_uint(it.right_origin.client);
    enc.write_var_uint(it.right_origin.clock);
  }
  // Must mirror the condition in read_structs exactly. If either origin is present, the receiver
  // takes the parent from the neighbour, and extra bytes here would be read as content.
  if (!has_origin && !it.has_right_origin()) {
    const Branch* p = it.parent;
    // A branch without an item is a root type and is named by its string; a nested one is named by
    // the id of the item holding it. The leading 1 or 0 tells the reader which follows.
    if (p->item == kNone) {
      enc.write_var_uint(1);
      enc.write_var_string(p->name);
    } else {
      enc.write_var_uint(0);
      const Item& pi = items[p->item];
      enc.write_var_uint(pi.id.client);
      enc.write_var_uint(pi.id.clock);
    }
    if (it.parent_sub) enc.write_var_string(*it.parent_sub);
  }
  write_content(enc, it.kind, it.payload, it.length, offset);
}

namespace {

// Same wire layout as write_item, but for a ref that still waits and so has no Item. Its parent
// comes from the decoded fields instead of from a branch.
void write_ref(Encoder& enc, const Ref& r, uint64_t offset) {
  if (r.kind == ContentKind::GC) {
    enc.write_u8(0);
    enc.write_var_uint(r.length - offset);
    return;
  }
  bool has_origin = offset > 0 || (r.flags & kHasOrigin);
  bool has_right = (r.flags & kHasRightOrigin) != 0;
  Id origin = offset > 0 ? Id{r.id.client, r.id.clock + offset - 1} : r.origin;
  bool write_parent = !has_origin && !has_right;
  uint8_t info = static_cast<uint8_t>(static_cast<uint8_t>(r.kind) | (has_origin ? 0x80 : 0) | (has_right ? 0x40 : 0) |
                                      (r.parent_sub ? 0x20 : 0));
  enc.write_u8(info);
  if (has_origin) {
    enc.write_var_uint(origin.client);
    enc.write_var_uint(origin.clock);
  }
  if (has_right) {
    enc.write_var_uint(r.right_origin.client);
    enc.write_var_uint(r.right_origin.clock);
  }
  if (write_parent) {
    if (r.parent_kind == Ref::ParentKind::Root) {
      enc.write_var_uint(1);
      enc.write_var_string(r.parent_name);
    } else {
      enc.write_var_uint(0);
      enc.write_var_uint(r.parent_id.client);
      enc.write_var_uint(r.parent_id.clock);
    }
    if (r.parent_sub) enc.write_var_string(*r.parent_sub);
  }
  write_content(enc, r.kind, r.payload, r.length, offset);
}

void write_delete_set(Encoder& enc, const DeleteSet& ds) {
  enc.write_var_uint(ds.clients.size());
  // Clients go out from the highest id down, the same order encode_diff_from uses for structs.
  for (auto it = ds.clients.rbegin(); it != ds.clients.rend(); ++it) {
    enc.write_var_uint(it->first);
    enc.write_var_uint(it->second.size());
    for (const auto& [clock, len] : it->second) {
      enc.write_var_uint(clock);
      enc.write_var_uint(len);
    }
  }
}

// What `s` holds past the clocks `known(client)` gives, as encode_diff writes it.
template <class Known>
std::vector<uint8_t> encode_diff_from(const DocState& s, Known known, const DeleteSet* txn_ds) {
  const auto& clients = s.clients;
  const auto& items = s.items;
  const auto& pending = s.pending;
  // Per client, what to write: store structs from the peer's clock, then pending structs
  // past them, with skips over the gaps.
  struct Piece {
    // A piece is an item, a ref or, with both pointers null, a skip. offset counts the units at
    // the front that the receiver already has.
    const Item* item = nullptr;
    const Ref* ref = nullptr;
    Clock skip_clock = 0;
    uint64_t skip_len = 0;
    uint64_t offset = 0;
  };
  std::map<ClientId, std::vector<Piece>, std::greater<>> plan;
  for (const auto& [client, structs] : clients) {
    if (structs.empty()) continue;
    Clock from = known(client);
    // The receiver has everything the store holds of this client, so no block is planned from the
    // store.
    if (s.state(client) <= from) continue;
    auto& pieces = plan[client];
    size_t start = DocState::find_index(structs, items, from);
    for (size_t k = start; k < structs.size(); ++k) {
      const Item& it = items[structs[k]];
      // Only the first struct can straddle the receiver's clock. With from at 12 and a struct at
      // 10, it is written with offset 2 and the others in full.
      uint64_t off = k == start && from > it.id.clock ? from - it.id.clock : 0;
      pieces.push_back(Piece{&it, nullptr, 0, 0, off});
    }
  }
  // Waiting structs go into a diff for a peer, so it gets all that is held here, but not into a
  // transaction's update.
  if (pending && !txn_ds) {
    for (const auto& [client, list] : pending->refs) {
      // cur is the clock covered so far. Refs ending at or before it are left out, and one that
      // straddles it is cut.
      Clock cur = std::max(known(client), s.state(client));
      bool any_store = plan.count(client) > 0;
      for (const Ref& r : list) {
        if (r.kind == ContentKind::Skip) continue;
        Clock end = r.id.clock + r.length;
        if (end <= cur) continue;
        uint64_t off = cur > r.id.clock ? cur - r.id.clock : 0;
        auto& pieces = plan[client];
        Clock begin = r.id.clock + off;
        // The reader finds each clock by adding lengths, so a gap inside a block needs a skip. If
        // the store ends at 10 and the next ref starts at 15, a skip of 5 goes between them.
        // Before the first piece none is needed, because the block states its own starting clock.
        if ((any_store || !pieces.empty()) && begin > cur) pieces.push_back(Piece{nullptr, nullptr, cur, begin - cur, 0});
        pieces.push_back(Piece{nullptr, &r, 0, 0, off});
        cur = end;
      }
    }
  }
  Encoder enc;
  // A transaction's update is a few dozen bytes: one block for it, not a doubling from one byte.
  enc.reserve(64);
  size_t clients_written = 0;
  for (auto& [client, pieces] : plan)
    if (!pieces.empty()) ++clients_written;
  enc.write_var_uint(clients_written);
  for (auto& [client, pieces] : plan) {
    if (pieces.empty()) continue;
    enc.write_var_uint(pieces.size());
    enc.write_var_uint(client);
    const Piece& f = pieces.front();
    // The offset is included, so the block starts at the first unit really sent.
    Clock first = f.item ? f.item->id.clock + f.offset : f.ref ? f.ref->id.clock + f.offset : f.skip_clock;
    enc.write_var_uint(first);
    for (const Piece& p : pieces) {
      if (p.item) {
        s.write_item(enc, *p.item, p.offset);
      } else if (p.ref) {
        write_ref(enc, *p.ref, p.offset);
      } else {
        enc.write_u8(10);
        enc.write_var_uint(p.skip_len);
      }
    }
  }
  // A transaction's update carries only its own deletes. A diff carries the full delete set, since
  // a state vector says nothing about which items the peer has deleted.
  if (txn_ds) {
    write_delete_set(enc, *txn_ds);
    return enc.take();
  }
  write_delete_set(enc, s.delete_set());
  return enc.take();
}

}  // namespace

std::vector<uint8_t> DocState::encode_diff(const StateVector& sv, const DeleteSet* txn_ds) const {
  return encode_diff_from(*this, [&sv](ClientId client) { return sv.get(client); }, txn_ds);
}

// Uses the clocks from before the transaction as what the receiver knows, so only structs added
// since then are written.
std::vector<uint8_t> DocState::encode_txn_diff(const TxnState& txn) const {
  return encode_diff_from(*this, [&txn](ClientId client) { return txn.before(client); }, &txn.delete_set);
}

// Built from the items on each call. Neighbouring deleted structs join into one range: deleted
// runs at 3 (length 2) and 5 (length 1) before a live item at 6 give (3,3). Deletes still waiting
// for their structs are merged in, so they are passed on as well.
DeleteSet DocState::delete_set() const {
  DeleteSet ds;
  for (const auto& [client, structs] : clients) {
    auto& ranges = ds.clients[client];
    for (size_t k = 0; k < structs.size(); ++k) {
      const Item& it = items[structs[k]];
      if (!it.deleted()) continue;
      Clock clock = it.id.clock;
      uint64_t len = it.length;
      while (k + 1 < structs.size() && items[structs[k + 1]].deleted()) len += items[structs[++k]].length;
      ranges.emplace_back(clock, len);
    }
    // The lookup above created an entry even for a client with no deletes. It is removed so that
    // an empty set tests as empty and the encoded client count is right.
    if (ranges.empty()) ds.clients.erase(client);
  }
  if (pending_ds) ds.merge_from(*pending_ds);
  return ds;
}

std::vector<uint8_t> encode_delete_set(const DeleteSet& ds) {
  Encoder enc;
  write_delete_set(enc, ds);
  return enc.take();
}

DeleteSet decode_delete_set(std::span<const uint8_t> bytes) {
  Decoder d(bytes);
  DeleteSet ds;
  // On malformed input the ranges read so far are dropped. The caller gets an empty set and can't
  // tell this from a valid empty one.
  if (!read_delete_set(d, ds)) return {};
  return ds;
}

// Tells from the packed state alone whether an update would change nothing. Each struct must end
// at or before the known clock and each deleted range must be covered already. Malformed input
// gives false, so it isn't mistaken for a known update.
bool adds_nothing(const PackedState& packed, std::span<const uint8_t> update) {
  Decoder d(update);
  RefMap refs;
  DeleteSet ds;
  if (!read_structs(d, refs) || !read_delete_set(d, ds)) return false;
  const StateVector sv = packed.state_vector();
  for (const auto& [client, list] : refs) {
    const Clock known = sv.get(client);
    for (const Ref& r : list)
      if (r.kind != ContentKind::Skip && r.id.clock + r.length > known) return false;
  }
  // Merged, so that pieces of one range are compared with the packed ranges as a whole.
  ds.sort_and_merge();
  if (ds.empty()) return true;
  const DeleteSet packed_ds = packed.decode_delete_set();
  for (const auto& [client, ranges] : ds.clients) {
    auto done = packed_ds.clients.find(client);
    if (done == packed_ds.clients.end()) return false;
    const auto& have = done->second;  // sorted, and adjacent deleted runs are one range
    for (const auto& [clock, len] : ranges) {
      // Finds the last packed range starting at or before clock. With (0,5) and (8,4) packed, the
      // range (9,2) is compared with (8,4) and is covered, since 11 is not past 12. Checking one
      // range is enough because the packed ranges don't touch each other.
      auto after = std::upper_bound(have.begin(), have.end(), clock,
                                    [](Clock c, const std::pair<Clock, uint64_t>& h) { return c < h.first; });
      if (after == have.begin()) return false;
      const auto& [from, n] = *std::prev(after);
      if (clock + len > from + n) return false;
    }
  }
  return true;
}

}  // namespace ycrdt::detail
