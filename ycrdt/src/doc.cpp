// Doc, transactions, state vectors and update observers.
#include "ycrdt/doc.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <random>

#include "store.hpp"

namespace ycrdt {

// ---- StateVector ----

Clock StateVector::get(ClientId client) const {
  auto it = clocks_.find(client);
  return it == clocks_.end() ? 0 : it->second;
}

void StateVector::set(ClientId client, Clock clock) { clocks_[client] = clock; }

std::vector<uint8_t> StateVector::encode() const {
  Encoder enc;
  enc.write_var_uint(clocks_.size());
  for (auto it = clocks_.rbegin(); it != clocks_.rend(); ++it) {
    enc.write_var_uint(it->first);
    enc.write_var_uint(it->second);
  }
  return enc.take();
}

Result<StateVector> StateVector::decode(std::span<const uint8_t> bytes) {
  Decoder d(bytes);
  auto n = d.read_var_uint();
  if (!n) return std::unexpected(n.error());
  if (*n > d.remaining()) return std::unexpected(d.error(Errc::unexpected_end));
  StateVector sv;
  for (uint64_t i = 0; i < *n; ++i) {
    auto client = d.read_var_uint();
    if (!client) return std::unexpected(client.error());
    auto clock = d.read_var_uint();
    if (!clock) return std::unexpected(clock.error());
    sv.set(*client, *clock);
  }
  return sv;
}

namespace detail {

uint64_t DocState::next_random() {
  uint64_t z = (rng_state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

ClientId DocState::random_client_id() { return next_random() & kMaxSafeInteger; }

void DocState::begin() {
  txn = std::make_unique<TxnState>();
  txn->before_state.reserve(clients.size());
  for (const auto& [client, structs] : clients)
    if (!structs.empty()) txn->before_state.emplace_back(client, state(client));
  std::sort(txn->before_state.begin(), txn->before_state.end());
}

std::optional<std::vector<uint8_t>> DocState::commit() {
  TxnState& t = *txn;
  DeleteSet& ds = t.delete_set;
  ds.sort_and_merge();

  if (gc) {
    for (auto& [client, ranges] : ds.clients) {
      auto& structs = clients[client];
      for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        Clock end = r->first + r->second;
        for (size_t si = find_index(structs, items, r->first); si < structs.size(); ++si) {
          Item& it = items[structs[si]];
          if (it.id.clock >= end) break;
          if (!it.is_gc() && it.deleted() && !(it.flags & kKeep)) gc_item(structs[si], false);
        }
      }
    }
  }
  // Merge deleted runs, right to left so no merge target is missed.
  for (auto& [client, ranges] : ds.clients) {
    auto& structs = clients[client];
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
      size_t most_right = std::min(structs.size() - 1, 1 + find_index(structs, items, r->first + r->second - 1));
      for (size_t si = most_right; si > 0 && items[structs[si]].id.clock >= r->first;) {
        size_t merged = try_merge_with_lefts(structs, si);
        if (si < 1 + merged) break;
        si -= 1 + merged;
      }
    }
  }
  bool changed_state = false;
  for (auto& [client, structs] : clients) {
    if (structs.empty()) continue;
    const Clock before = t.before(client);
    if (state(client) == before) continue;
    changed_state = true;
    size_t first = std::max<size_t>(find_index(structs, items, before), 1);
    for (size_t i = structs.size() - 1; i >= first;) {
      size_t merged = try_merge_with_lefts(structs, i);
      if (i < first + 1 + merged) break;
      i -= 1 + merged;
    }
  }
  for (auto m = t.merge_structs.rbegin(); m != t.merge_structs.rend(); ++m) {
    auto& structs = clients[m->client];
    size_t pos = find_index(structs, items, m->clock);
    if (pos + 1 < structs.size() && try_merge_with_lefts(structs, pos + 1) > 1) continue;
    if (pos > 0) try_merge_with_lefts(structs, pos);
  }

  const Clock own_before = t.before(client_id);
  if (t.remote_own && state(client_id) != own_before) client_id = random_client_id();

  std::optional<std::vector<uint8_t>> update;
  if (!observers.empty() && (changed_state || !ds.empty())) update = encode_txn_diff(t);
  txn.reset();
  return update;
}

}  // namespace detail

// ---- Transaction ----

detail::DocState& Transaction::state() { return *doc_->s_; }

Result<void> Transaction::apply_update_v1(std::span<const uint8_t> update) {
  return doc_->s_->apply_update(update);
}

void Transaction::commit() {
  if (!doc_) return;
  Doc* doc = doc_;
  doc_ = nullptr;
  if (!owner_) return;
  auto update = doc->s_->commit();
  if (!update) return;
  // The observers there now, each called by its id: one may add or remove observers, itself
  // included. While called, its function is out of the list (a nested commit skips it), so that
  // no change of the list moves or destroys it mid-call; it goes back unless it was removed.
  // No copy of a function, which would allocate for each observer and update.
  constexpr size_t kInline = 8;
  std::array<ObserverId, kInline> inline_ids{};
  std::vector<ObserverId> more_ids;
  std::span<ObserverId> ids;
  auto& observers = doc->s_->observers;
  if (observers.size() <= kInline) {
    ids = std::span(inline_ids.data(), observers.size());
  } else {
    more_ids.resize(observers.size());
    ids = std::span(more_ids);
  }
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = observers[i].first;
  auto find = [doc](ObserverId id) -> UpdateObserver* {
    for (auto& [oid, fn] : doc->s_->observers)
      if (oid == id) return &fn;
    return nullptr;
  };
  for (const ObserverId id : ids) {
    UpdateObserver* slot = find(id);
    if (slot == nullptr || !*slot) continue;
    UpdateObserver fn = std::move(*slot);
    *slot = nullptr;
    fn(*update, *doc);
    if (UpdateObserver* back = find(id)) *back = std::move(fn);
  }
}

// ---- Doc ----

Doc::Doc(DocOptions options) : s_(std::make_unique<detail::DocState>()) {
  std::random_device rd;
  s_->rng_state = (uint64_t{rd()} << 32) ^ rd();
  s_->client_id = options.client_id ? *options.client_id : s_->random_client_id();
  s_->gc = options.gc;
  if (options.guid.empty()) {
    s_->guid_bits[0] = s_->next_random();
    s_->guid_bits[1] = s_->next_random();
  } else {
    s_->guid = std::make_unique<std::string>(std::move(options.guid));
  }
}

Doc::~Doc() = default;

ClientId Doc::client_id() const { return p_ ? p_->client_id : s_->client_id; }
std::string Doc::guid() const {
  const std::unique_ptr<std::string>& given = p_ ? p_->guid : s_->guid;
  if (given) return *given;
  const uint64_t* bits = p_ ? p_->guid_bits : s_->guid_bits;
  static const char* hex = "0123456789abcdef";
  std::string g;
  g.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) g += '-';
    g += hex[(bits[i / 16] >> (4 * (i % 16))) & 15];
  }
  return g;
}
bool Doc::gc_enabled() const { return p_ ? p_->gc : s_->gc; }

Transaction Doc::transact() {
  unpack();
  if (s_->txn) return Transaction(this, false);
  s_->begin();
  return Transaction(this, true);
}

Result<void> Doc::apply_update_v1(std::span<const uint8_t> update) {
  if (p_ && detail::adds_nothing(p_->state, update)) return {};
  auto txn = transact();
  return txn.apply_update_v1(update);
}

namespace {

// Decodes a packed state into `s` (empty but for its identity) as one remote update.
bool decode_packed(detail::DocState& s, std::span<const uint8_t> update) {
  s.begin();
  const bool decoded = s.apply_update(update).has_value();
  (void)s.commit();
  return decoded;
}

}  // namespace

StateVector Doc::state_vector() const { return p_ ? p_->state.state_vector() : s_->state_vector(); }

std::vector<uint8_t> Doc::encode_state_as_update_v1(const StateVector& sv) const {
  if (!p_) return s_->encode_diff(sv);
  const detail::PackedState& p = p_->state;
  const std::span<const uint8_t> update = p.update();
  if (sv.empty()) return {update.begin(), update.end()};
  bool lacks = false;
  const StateVector have = p.state_vector();
  for (const auto& [client, clock] : have.entries()) lacks = lacks || sv.get(client) < clock;
  if (!lacks) {
    // No structs, then the delete set: what encode_diff writes for a peer that has every struct.
    const std::span<const uint8_t> ds = p.delete_set();
    std::vector<uint8_t> out;
    out.reserve(1 + ds.size());
    out.push_back(0);
    out.insert(out.end(), ds.begin(), ds.end());
    return out;
  }
  detail::DocState scratch;
  scratch.gc = p_->gc;
  (void)decode_packed(scratch, update);
  return scratch.encode_diff(sv);
}

Result<std::vector<uint8_t>> Doc::encode_state_as_update_v1(std::span<const uint8_t> encoded_sv) const {
  auto sv = StateVector::decode(encoded_sv);
  if (!sv) return std::unexpected(sv.error());
  return encode_state_as_update_v1(*sv);
}

bool Doc::has_pending() const {
  // A document with pending structs or deletes is never packed.
  return s_ && ((s_->pending && !s_->pending->refs.empty()) || s_->pending_ds);
}

bool Doc::is_complete() const {
  if (p_) return true;  // packed from a document without pending structs, whose runs start at 0
  if (has_pending()) return false;
  // The store only ever holds runs from clock 0; check it anyway, it is cheap.
  for (const auto& [client, structs] : s_->clients) {
    Clock next = 0;
    for (detail::Idx i : structs) {
      const auto& it = s_->items[i];
      if (it.id.clock != next) return false;
      next += it.length;
    }
  }
  return true;
}

namespace {
template <class R>
R typed_root(detail::DocState& s, std::string_view name, TypeKind kind) {
  detail::Branch* b = s.root(name);
  if (b->kind == TypeKind::Unset) b->kind = kind;
  return R(b);
}
}  // namespace

MapRef Doc::get_map(std::string_view name) {
  unpack();
  return typed_root<MapRef>(*s_, name, TypeKind::Map);
}
ArrayRef Doc::get_array(std::string_view name) {
  unpack();
  return typed_root<ArrayRef>(*s_, name, TypeKind::Array);
}
TextRef Doc::get_text(std::string_view name) {
  unpack();
  return typed_root<TextRef>(*s_, name, TypeKind::Text);
}
XmlFragmentRef Doc::get_xml_fragment(std::string_view name) {
  unpack();
  return typed_root<XmlFragmentRef>(*s_, name, TypeKind::XmlFragment);
}
XmlElementRef Doc::get_xml_element(std::string_view name) {
  unpack();
  return typed_root<XmlElementRef>(*s_, name, TypeKind::XmlElement);
}
XmlTextRef Doc::get_xml_text(std::string_view name) {
  unpack();
  return typed_root<XmlTextRef>(*s_, name, TypeKind::XmlText);
}

std::optional<SharedRef> Doc::find_root(std::string_view name) const {
  if (p_) return std::nullopt;
  detail::Branch* b = s_->find_root(name);
  if (b == nullptr) return std::nullopt;
  return SharedRef(b);
}

std::vector<std::string> Doc::root_names() const {
  std::vector<std::string> out;
  if (p_) return out;
  for (const detail::Branch* b : s_->roots) out.push_back(b->name);
  return out;
}

ObserverId Doc::observe_update_v1(UpdateObserver observer) {
  ObserverId id = p_ ? p_->next_observer++ : s_->next_observer++;
  (p_ ? p_->observers : s_->observers).emplace_back(id, std::move(observer));
  return id;
}

void Doc::unobserve_update_v1(ObserverId id) {
  std::erase_if(p_ ? p_->observers : s_->observers, [id](const auto& o) { return o.first == id; });
}

namespace {

// What of a document outlives its store, moved between the store and the packed document.
template <typename To, typename From>
void move_identity(To& to, From& from) {
  to.client_id = from.client_id;
  to.guid = std::move(from.guid);
  to.guid_bits[0] = from.guid_bits[0];
  to.guid_bits[1] = from.guid_bits[1];
  to.gc = from.gc;
  to.rng_state = from.rng_state;
  to.observers = std::move(from.observers);
  to.next_observer = from.next_observer;
}

}  // namespace

bool Doc::pack() {
  if (p_) return true;
  if (s_->txn || has_pending()) return false;
  // The delete set once: the whole state ends with it (no pending structs or deletes to add).
  const detail::DeleteSet ds = s_->delete_set();
  const std::vector<uint8_t> update = s_->encode_diff({}, &ds);
  const StateVector sv = s_->state_vector();
  // What unpack() will rebuild, decoded once now: a state that would not come back stays unpacked.
  {
    detail::DocState check;
    check.gc = s_->gc;
    const bool decoded = decode_packed(check, update);
    if (!decoded || check.pending || check.pending_ds || check.state_vector() != sv) return false;
  }
  std::vector<std::pair<std::string_view, TypeKind>> roots;
  for (const detail::Branch* b : s_->roots) roots.emplace_back(b->name, b->kind);
  detail::PackedState state = detail::PackedState::make(update, detail::encode_delete_set(ds).size(), sv.encode(),
                                                        detail::encode_roots(roots));
  if (!state) return false;
  roots.clear();  // views into the store freed below
  auto p = std::make_unique<detail::PackedDoc>();
  move_identity(*p, *s_);
  p->state = std::move(state);
  s_.reset();
  p_ = std::move(p);
  return true;
}

void Doc::unpack() {
  if (!p_) return;
  auto s = std::make_unique<detail::DocState>();
  s->gc = p_->gc;
  // Observers see no update of the unpacking: they join once it is done.
  (void)decode_packed(*s, p_->state.update());  // pack() decoded it once already
  for (const auto& [name, kind] : p_->state.roots()) {
    detail::Branch* b = s->root(name);
    if (b->kind == TypeKind::Unset) b->kind = kind;
  }
  // Our own structs came back as a remote update's: the id they were written under stays.
  move_identity(*s, *p_);
  p_.reset();
  s_ = std::move(s);
}

bool Doc::packed() const { return p_ != nullptr; }

}  // namespace ycrdt
