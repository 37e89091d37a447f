// Shared types: reading and local edits of Map, Array, Text and the XML types.
#include <algorithm>

#include "store.hpp"

namespace ycrdt {

using detail::Branch;
using detail::ContentKind;
using detail::DocState;
using detail::Extra;
using detail::Idx;
using detail::Item;
using detail::kNone;
using detail::Payload;
using detail::values_of;
using detail::values_payload;

namespace {

// Reads and edits collaborative types whose content is a doubly linked list of items plus a map
// from key to item. Public methods are thin handles on a Branch: an edit first checks the
// transaction, then finds the neighbours of the target position, splitting an item if needed, and
// hands a new item to DocState::integrate through local_item. Deletion marks items rather than
// unlinking them, so walks test for live ones. List and text edits share a position cache on the
// branch, which seek reads. Formats are zero-width marker items between pieces of text, and XML
// elements keep attributes in the map and children in the list.
const std::string kEmpty;

// Only live items add to a branch's length, so index arithmetic must skip the rest. A format
// marker has item length 1 but takes up no index.
bool live(const Item& it) { return !it.deleted() && it.countable(); }

// Here k is an offset inside the item and must be below its length. For a String it selects one
// UTF-16 unit, not a whole character; kinds that keep their value in extra() or type() ignore it.
Value content_value(const Item& it, size_t k) {
  switch (it.kind) {
    case ContentKind::Any:
    case ContentKind::Json: return values_of(it.payload)[k];
    case ContentKind::String: {
      std::u16string s(1, std::get<std::u16string>(it.payload)[k]);
      return Any{utf16_to_utf8(s)};
    }
    case ContentKind::Binary:
    case ContentKind::Embed: return it.extra().value;
    case ContentKind::Doc: return SubDoc{it.extra().key, it.extra().value};
    case ContentKind::Type: return SharedRef(it.type());
    default: return Any{};
  }
}

const Item& at(const Branch* b, Idx i) { return b->doc->items[i]; }

// Creates and integrates a local item between left and right.
Idx local_item(DocState& s, Idx left, Idx right, Branch* parent, const std::string* sub, ContentKind kind,
               Payload payload, uint64_t length) {
  Idx i = s.new_item();
  Item& it = s.items[i];
  // The clock continues from what the document already holds for this client, so new ids stay
  // consecutive.
  it.id = Id{s.client_id, s.state(s.client_id)};
  // A document written to 2^53 clocks renews its client id rather than overflow.
  if (length > kMaxSafeInteger - it.id.clock) {
    s.client_id = s.random_client_id();
    it.id = Id{s.client_id, s.state(s.client_id)};
  }
  it.length = length;
  it.left = left;
  it.right = right;
  if (left != kNone) {
    // The origin is the last id of the left item, because an item spans as many clocks as its
    // length. The right origin is the first id of the right item, so the two enclose the exact gap
    // of the insertion.
    it.origin = s.items[left].last_id();
    it.flags |= detail::kHasOrigin;
  }
  if (right != kNone) {
    it.right_origin = s.items[right].id;
    it.flags |= detail::kHasRightOrigin;
  }
  it.parent = parent;
  it.parent_sub = sub;
  it.kind = kind;
  it.payload = std::move(payload);
  // Integration comes last, once id, neighbours, parent, kind and payload are all filled in.
  s.integrate(i);
  return i;
}

// Rejects a null handle, a dead branch and a document with no open transaction. Editing methods
// return quietly in these cases instead of throwing.
bool writable(const Branch* b) { return b && !b->dead && b->doc->txn; }

// Also ties the edit to its own document: a transaction that has ended, or one belonging to
// another document, makes the edit a no-op.
bool writable(Transaction& txn, const Branch* b) { return writable(b) && txn.active() && &txn.state() == b->doc; }

// The live countable item holding position index (its start < index <= its end), from the
// branch's position cache when that is closer than the start. index must be in 1..length.
Idx seek(Branch* b, uint64_t index, uint64_t& start_out) {
  const auto& items = b->doc->items;
  Idx p = b->start;
  uint64_t i = 0;
  if (b->cache_item != kNone) {
    // The cached index is the number of live units before the cached item, so the search can run
    // either way from it.
    p = b->cache_item;
    i = b->cache_index;
    // Walks back until the item begins before index. With the cache at start 10 and index 4,
    // stepping left over live lengths 5 and 3 gives 5 and then 2, where the walk stops. Deleted
    // items and markers subtract nothing.
    while (p != kNone && i >= index) {
      p = items[p].left;
      if (p != kNone && live(items[p])) i -= items[p].length;
    }
    if (p == kNone) {
      p = b->start;
      i = 0;
    }
  }
  for (; p != kNone; p = items[p].right) {
    const Item& it = items[p];
    if (!live(it)) continue;
    // The end is inclusive, so at a boundary the earlier item wins: with items covering 0 to 3 and
    // 3 to 7, index 3 gives the first. That is what an insertion after index needs.
    if (index <= i + it.length) {
      start_out = i;
      return p;
    }
    i += it.length;
  }
  return kNone;
}

// The index must be the item's start, counted in live units before it. A wrong pair would shift
// later seeks.
void set_cache(Branch* b, Idx item, uint64_t index) {
  b->cache_item = item;
  b->cache_index = index;
}

// The item after which to insert at index (kNone for the front), splitting when inside one.
Idx insert_after(Branch* b, uint64_t index) {
  if (index == 0) return kNone;
  uint64_t start = 0;
  Idx n = seek(b, index, start);
  if (n == kNone) return kNone;
  const Item& it = at(b, n);
  // For an item starting at 3 with length 5 and index 5, the split is at offset 2. The item n
  // keeps the first two units, so it is still the right left neighbour.
  if (index < start + it.length) b->doc->split(n, index - start);
  return n;
}

// First item at or after index, splitting when index falls inside one.
Idx item_at(Branch* b, uint64_t index) {
  if (index == 0) return b->start;
  Idx left = insert_after(b, index);
  // Takes the raw right neighbour, which may be deleted or a marker, so callers must test it
  // themselves.
  return left == kNone ? b->start : at(b, left).right;
}

// ---- text positions and formatting ----

void set_attr(Attributes& attrs, const std::string& key, const Any& value) {
  for (auto& [k, v] : attrs)
    if (k == key) {
      v = value;
      return;
    }
  attrs.emplace_back(key, value);
}

void erase_attr(Attributes& attrs, const std::string& key) {
  attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [&](const auto& kv) { return kv.first == key; }), attrs.end());
}

const Any* get_attr(const Attributes& attrs, const std::string& key) {
  for (const auto& [k, v] : attrs)
    if (k == key) return &v;
  return nullptr;
}

// A marker with a null value ends its format, so the key is dropped rather than stored as null.
void update_attrs(Attributes& attrs, const Extra& f) {
  if (f.value.is_null()) erase_attr(attrs, f.key);
  else set_attr(attrs, f.key, f.value);
}

// An absent attribute counts as null. Clearing bold where bold is not set therefore compares equal
// and needs no marker.
bool equal_attr(const Any* a, const Any& b) {
  static const Any null_value{nullptr};
  const Any& x = a ? *a : null_value;
  return x.same_as(b);
}

// A cursor in the gap between two neighbouring items. It carries the live units before the gap and
// the formats in effect there, though attrs is filled only when the position was found with
// tracking.
struct Pos {
  Branch* b;
  Idx left = kNone;
  Idx right = kNone;
  uint64_t index = 0;
  Attributes attrs;

  DocState& s() const { return *b->doc; }
  const Item& r() const { return b->doc->items[right]; }

  // Steps over one item, so right must not be kNone. Markers change attrs but not index, and
  // deleted items change neither.
  void forward() {
    const Item& it = r();
    if (it.kind == ContentKind::Format) {
      if (!it.deleted()) update_attrs(attrs, it.extra());
    } else if (!it.deleted()) {
      index += it.length;
    }
    left = right;
    right = it.right;
  }
};

// Position at index. With track, scans from the start to know the formats in effect there.
Pos find_pos(Branch* b, uint64_t index, bool track) {
  Pos pos{b, kNone, kNone, 0, {}};
  // The short way uses the position cache and leaves attrs empty, so it suits only callers that
  // need no formats.
  if (!track) {
    pos.left = insert_after(b, index);
    pos.right = pos.left == kNone ? b->start : at(b, pos.left).right;
    pos.index = index;
    return pos;
  }
  pos.right = b->start;
  uint64_t count = index;
  // Stops as soon as count is used up, leaving markers at the position itself on the right and
  // unread. For index 5 over items of length 3 and 4, the second is split at 2 and the cursor
  // rests between its halves.
  while (pos.right != kNone && count > 0) {
    const Item& it = pos.r();
    if (it.kind == ContentKind::Format) {
      if (!it.deleted()) update_attrs(pos.attrs, it.extra());
    } else if (!it.deleted()) {
      if (count < it.length) b->doc->split(pos.right, count);
      // Fetched again because the split has shortened the item; its new length brings count to
      // exactly 0.
      const Item& cur = pos.r();
      pos.index += cur.length;
      count -= cur.length;
    }
    pos.left = pos.right;
    pos.right = pos.r().right;
  }
  return pos;
}

// Moves past deleted items and markers that already set a wanted value. If bold is wanted and the
// next marker turns bold on, standing behind it puts bold into pos.attrs, and insert_attributes
// has nothing to add.
void minimize_attribute_changes(Pos& pos, const Attributes& attrs) {
  while (pos.right != kNone) {
    const Item& it = pos.r();
    if (it.deleted() ||
        (it.kind == ContentKind::Format && equal_attr(get_attr(attrs, it.extra().key), it.extra().value))) {
      pos.forward();
    } else {
      break;
    }
  }
}

Idx insert_format(Pos& pos, const std::string& key, const Any& value) {
  auto e = std::make_unique<Extra>();
  e->key = key;
  e->value = value;
  Idx i = local_item(pos.s(), pos.left, pos.right, pos.b, nullptr, ContentKind::Format, std::move(e), 1);
  // Stepping over the new marker leaves the cursor just after it, with its value already applied
  // to pos.attrs.
  pos.right = i;
  pos.forward();
  return i;
}

// Writes a marker for each attribute that differs from the one in effect and returns the old
// values. Setting bold where there was none yields a negated bold of null, which
// insert_negated_attributes later writes behind the content to restore the earlier state.
Attributes insert_attributes(Pos& pos, const Attributes& attrs) {
  Attributes negated;
  for (const auto& [key, val] : attrs) {
    const Any* cur = get_attr(pos.attrs, key);
    if (!equal_attr(cur, val)) {
      negated.emplace_back(key, cur ? *cur : Any{nullptr});
      insert_format(pos, key, val);
    }
  }
  return negated;
}

// Ends the formats opened by insert_attributes. A live marker just ahead that already restores an
// old value is reused by dropping its key from negated; only what remains gets a new marker.
void insert_negated_attributes(Pos& pos, Attributes& negated) {
  while (pos.right != kNone) {
    const Item& it = pos.r();
    bool matches = false;
    if (!it.deleted() && it.kind == ContentKind::Format) {
      const Any* n = get_attr(negated, it.extra().key);
      matches = n && n->same_as(it.extra().value);
    }
    if (!it.deleted() && !matches) break;
    if (!it.deleted()) erase_attr(negated, it.extra().key);
    pos.forward();
  }
  for (const auto& [key, val] : negated) insert_format(pos, key, val);
}

// Deletes format items made redundant by a deletion between start and curr.
void cleanup_formatting_gap(DocState& s, Idx start, Idx curr, const Attributes& start_attrs, Attributes& curr_attrs) {
  Idx end = start;
  std::vector<std::pair<std::string, Idx>> end_formats;
  // Finds the end of the gap, the first live countable item, and notes the last live marker for
  // each key on the way. Only that last one can affect the content after the gap.
  while (end != kNone && (!s.items[end].countable() || s.items[end].deleted())) {
    const Item& it = s.items[end];
    if (!it.deleted() && it.kind == ContentKind::Format) {
      bool found = false;
      for (auto& [k, v] : end_formats)
        if (k == it.extra().key) {
          v = end;
          found = true;
        }
      if (!found) end_formats.emplace_back(it.extra().key, end);
    }
    end = it.right;
  }
  bool reached_curr = false;
  while (start != end) {
    // From curr onwards curr_attrs must stay as it is, since it describes the formats at the
    // caller's cursor and not at the end of the gap.
    if (curr == start) reached_curr = true;
    const Item& it = s.items[start];
    if (!it.deleted() && it.kind == ContentKind::Format) {
      const Extra& f = it.extra();
      const Any* start_value = get_attr(start_attrs, f.key);
      Idx end_format = kNone;
      for (auto& [k, v] : end_formats)
        if (k == f.key) end_format = v;
      // A marker is redundant if a later one in the gap sets the same key, or if it sets what
      // already held at the start. With no bold at the start, bold on followed by bold off loses
      // both: the first is superseded and the second equals the starting state.
      if (end_format != start || equal_attr(start_value, f.value)) {
        s.remove(start);
        // The caller's walk had already applied this marker to curr_attrs, so removing it means
        // putting back the value from the start of the gap.
        if (!reached_curr && equal_attr(get_attr(curr_attrs, f.key), f.value) && !equal_attr(start_value, f.value)) {
          if (!start_value || start_value->is_null()) erase_attr(curr_attrs, f.key);
          else set_attr(curr_attrs, f.key, *start_value);
        }
      }
      if (!reached_curr && !s.items[start].deleted()) update_attrs(curr_attrs, f);
    }
    start = s.items[start].right;
  }
}

void insert_content(Branch* b, uint64_t index, ContentKind kind, Payload payload, uint64_t length,
                    const Attributes& attrs) {
  DocState& s = *b->doc;
  index = std::min(index, b->length);
  bool inherit = attrs.empty();
  // Scanning from the start is needed only when formats exist or are being added; plain text can
  // use the cache.
  Pos pos = find_pos(b, index, b->has_formats || !inherit);
  Attributes use;
  if (inherit) {
    use = pos.attrs;
  } else {
    use = attrs;
    // Given attributes are the complete set for the new content, so other formats in effect are
    // switched off. Inserting italic inside bold text uses italic as given and bold as null.
    for (const auto& [k, v] : pos.attrs)
      if (!get_attr(use, k)) use.emplace_back(k, Any{nullptr});
  }
  minimize_attribute_changes(pos, use);
  Attributes negated = insert_attributes(pos, use);
  // Taken after the opening markers and before the content, so it is the start that the cache
  // needs. Markers do not move it.
  uint64_t at_index = pos.index;
  Idx i = local_item(s, pos.left, pos.right, b, nullptr, kind, std::move(payload), length);
  pos.right = i;
  pos.forward();
  insert_negated_attributes(pos, negated);
  set_cache(b, i, at_index);
}

// Follows JavaScript's string conversion: an object gives a fixed text, and an array is joined
// with commas.
std::string js_string(const Any& v) {
  switch (v.kind()) {
    case Any::Kind::Undefined: return "undefined";
    case Any::Kind::String: return v.as_string();
    case Any::Kind::Object: return "[object Object]";
    case Any::Kind::Bytes: {
      std::string out;
      for (uint8_t b : v.as_bytes()) {
        if (!out.empty()) out += ',';
        out += std::to_string(b);
      }
      return out;
    }
    case Any::Kind::Array: {
      std::string out;
      // An empty result cannot tell whether an element came before, because null and undefined add
      // no text. An array of null and 1 must give a comma and then 1.
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (!e.is_null() && !e.is_undefined()) out += js_string(e);
      }
      return out;
    }
    default: return v.to_json();
  }
}

std::string value_string(const Value& v, int depth);

std::string xml_string(const Branch* b, int depth);

// Reads stop at kMaxDepth levels of nested types (hostile documents can nest without end).
std::string text_xml_string(const Branch* b, int depth) {
  std::string out;
  if (depth > kMaxDepth) return out;
  for (const DeltaOp& op : TextRef(const_cast<Branch*>(b)).delta()) {
    // Each attribute becomes an element named after it around the inserted content, and the fields
    // of an object value become that element's attributes. Both levels are sorted by name, so
    // output does not depend on the order in which formats were applied.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> nodes;
    for (const auto& [name, value] : op.attributes) {
      std::vector<std::pair<std::string, std::string>> attrs;
      if (value.is_object())
        for (const auto& [k, v] : value.as_object()) attrs.emplace_back(k, js_string(v));
      std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
      nodes.emplace_back(name, std::move(attrs));
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (const auto& [name, attrs] : nodes) {
      out += '<' + name;
      for (const auto& [k, v] : attrs) out += ' ' + k + "=\"" + v + '"';
      out += '>';
    }
    out += value_string(op.insert, depth);
    // Closes in reverse order so that elements nest: a and b open in that order, then b closes
    // before a.
    for (auto n = nodes.rbegin(); n != nodes.rend(); ++n) out += "</" + n->first + '>';
  }
  return out;
}

std::string children_string(const Branch* b, int depth) {
  std::string out;
  if (depth > kMaxDepth) return out;
  for (Idx i = b->start; i != kNone; i = at(b, i).right) {
    const Item& it = at(b, i);
    if (!live(it)) continue;
    for (size_t k = 0; k < it.length; ++k) out += value_string(content_value(it, k), depth);
  }
  return out;
}

std::string element_string(const Branch* b, int depth) {
  std::string name = b->name;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string out = '<' + name;
  for (const auto& [k, v] : XmlElementRef(const_cast<Branch*>(b)).attributes()) out += ' ' + k + "=\"" + js_string(v) + '"';
  out += '>';
  out += children_string(b, depth);
  out += "</" + name + '>';
  return out;
}

Any branch_json(const Branch* b, int depth);

std::string xml_string(const Branch* b, int depth) {
  switch (b->kind) {
    case TypeKind::XmlElement: return element_string(b, depth);
    case TypeKind::XmlText: return text_xml_string(b, depth);
    case TypeKind::XmlFragment: return children_string(b, depth);
    // Types without an XML form go through JSON first, so a nested map prints as the fixed object
    // text.
    default: return js_string(branch_json(b, depth));
  }
}

std::string value_string(const Value& v, int depth) {
  if (auto* a = std::get_if<Any>(&v)) return js_string(*a);
  // Depth grows here and in value_json, on entering a nested type, so siblings at one level share
  // the same depth.
  if (auto* r = std::get_if<SharedRef>(&v)) return xml_string(r->branch(), depth + 1);
  return "[object Object]";
}

Any value_json(const Value& v, int depth) {
  if (auto* a = std::get_if<Any>(&v)) return *a;
  if (auto* r = std::get_if<SharedRef>(&v)) return branch_json(r->branch(), depth + 1);
  const auto& d = std::get<SubDoc>(v);
  return Any{Any::Object{{"guid", Any{d.guid}}}};
}

Any branch_json(const Branch* b, int depth) {
  // A null branch or one nested too deeply gives a default Any instead of an error.
  if (!b || depth > kMaxDepth) return Any{};
  Branch* mb = const_cast<Branch*>(b);
  switch (b->kind) {
    case TypeKind::Map:
    case TypeKind::XmlHook: {
      Any::Object obj;
      for (auto& [k, v] : MapRef(mb).entries()) obj.emplace_back(k, value_json(v, depth));
      return Any{std::move(obj)};
    }
    case TypeKind::Array: {
      Any::Array arr;
      for (auto& v : ArrayRef(mb).values()) arr.push_back(value_json(v, depth));
      return Any{std::move(arr)};
    }
    case TypeKind::Text: return Any{TextRef(mb).to_string()};
    case TypeKind::XmlElement:
    case TypeKind::XmlFragment:
    case TypeKind::XmlText: return Any{xml_string(b, depth)};
    case TypeKind::Unset: break;
  }
  return Any{};
}

// Hands back the new branch both as a payload and through out, since the payload is moved into the
// item while the caller still needs the pointer for its handle.
Payload type_payload(DocState& s, TypeKind kind, std::string_view node_name, Branch*& out) {
  out = s.new_branch(kind, std::string(node_name));
  return out;
}

void list_remove(Branch* b, uint64_t index, uint64_t count) {
  index = std::min(index, b->length);
  // Comparing with the remaining length avoids adding index and count, which could overflow for a
  // huge count.
  count = std::min(count, b->length - index);
  if (count == 0) return;
  DocState& s = *b->doc;
  Idx p = item_at(b, index);
  while (count > 0 && p != kNone) {
    const Item& it = s.items[p];
    if (live(it)) {
      // Cuts the last item so that only its first count units are removed. With 2 left to delete
      // from an item of length 5, the remaining 3 survive as a new item.
      if (count < it.length) s.split(p, count);
      count -= s.items[p].length;
      s.remove(p);
    }
    // A removed item keeps its links, so the walk can continue from it.
    p = s.items[p].right;
  }
  // Everything removed lay after index, so the item reached now starts there.
  if (p != kNone) set_cache(b, p, index);
}

Idx list_insert(Branch* b, uint64_t index, ContentKind kind, Payload payload, uint64_t length) {
  index = std::min(index, b->length);
  DocState& s = *b->doc;
  Idx left = insert_after(b, index);
  // The right neighbour may be a deleted item; the new one goes directly after left, before any
  // such remains.
  Idx right = left == kNone ? b->start : s.items[left].right;
  Idx i = local_item(s, left, right, b, nullptr, kind, std::move(payload), length);
  set_cache(b, i, index);
  return i;
}

}  // namespace

// ---- SharedRef ----

TypeKind SharedRef::kind() const { return b_ ? b_->kind : TypeKind::Unset; }

std::optional<Id> SharedRef::id() const {
  // A root type has no item holding it, and so no id.
  if (!b_ || b_->item == kNone) return std::nullopt;
  return at(b_, b_->item).id;
}

const std::string& SharedRef::root_name() const {
  // Nested, dead and null types share one empty string that lives as long as the program, which
  // keeps the returned reference valid.
  if (!b_ || b_->item != kNone || b_->dead) return kEmpty;
  return b_->name;
}

namespace {
template <class R>
R typed(Branch* b, TypeKind k) {
  // A root not yet typed takes the kind of the first typed view asked for. Later views leave it
  // alone: after as_map, as_array still returns a handle, but the kind stays Map.
  if (b && b->kind == TypeKind::Unset && b->item == kNone) b->kind = k;
  return R(b);
}
}  // namespace

MapRef SharedRef::as_map() const { return typed<MapRef>(b_, TypeKind::Map); }
ArrayRef SharedRef::as_array() const { return typed<ArrayRef>(b_, TypeKind::Array); }
TextRef SharedRef::as_text() const { return typed<TextRef>(b_, TypeKind::Text); }
XmlFragmentRef SharedRef::as_xml_fragment() const { return typed<XmlFragmentRef>(b_, TypeKind::XmlFragment); }
XmlElementRef SharedRef::as_xml_element() const { return typed<XmlElementRef>(b_, TypeKind::XmlElement); }
XmlTextRef SharedRef::as_xml_text() const { return typed<XmlTextRef>(b_, TypeKind::XmlText); }

Any SharedRef::to_json() const { return branch_json(b_, 0); }

Any to_json(const Value& v) { return value_json(v, 0); }

// ---- MapRef ----

size_t MapRef::size() const {
  if (!b_) return 0;
  size_t n = 0;
  b_->map.for_each([&](const std::string&, Idx i) {
    // Deleted entries stay in the map, so the count has to check each item. A slot may also hold
    // no item at all.
    if (i != kNone && !at(b_, i).deleted()) ++n;
  });
  return n;
}

bool MapRef::contains(std::string_view key) const { return get(key).has_value(); }

std::optional<Value> MapRef::get(std::string_view key) const {
  if (!b_) return std::nullopt;
  const Idx* f = b_->map.find(b_->doc->interned(key));
  if (f == nullptr || *f == kNone) return std::nullopt;
  const Item& it = at(b_, *f);
  if (it.deleted()) return std::nullopt;
  // When one item holds several values for a key, the last is the current one.
  return content_value(it, it.length - 1);
}

std::vector<std::pair<std::string, Value>> MapRef::entries() const {
  std::vector<std::pair<std::string, Value>> out;
  if (!b_) return out;
  b_->map.for_each([&](const std::string& k, Idx i) {
    if (i == kNone) return;
    const Item& it = at(b_, i);
    if (!it.deleted()) out.emplace_back(k, content_value(it, it.length - 1));
  });
  // In key order, whatever order the map keeps them in.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<std::string> MapRef::keys() const {
  std::vector<std::string> out;
  for (auto& [k, v] : entries()) out.push_back(k);
  return out;
}

namespace {
void map_set(Transaction& txn, Branch* b, std::string_view key, ContentKind kind, Payload payload) {
  if (!writable(txn, b)) return;
  const std::string* interned = b->doc->intern(key);
  // The key's present item becomes the left neighbour, so successive writes to a key form a chain.
  // The index is copied before integration, which may change the slot.
  const Idx left = b->map.slot(interned);
  local_item(*b->doc, left, kNone, b, interned, kind, std::move(payload), 1);
}
}  // namespace

void MapRef::set(Transaction& txn, std::string_view key, Any value) {
  map_set(txn, b_, key, ContentKind::Any, Payload(std::in_place_type<Any>, std::move(value)));
}

SharedRef MapRef::set_type(Transaction& txn, std::string_view key, TypeKind kind, std::string_view node_name) {
  // Checked here as well as in map_set, so that no branch is created for an edit that will be
  // dropped.
  if (!writable(txn, b_)) return SharedRef();
  Branch* nb;
  Payload p = type_payload(*b_->doc, kind, node_name, nb);
  map_set(txn, b_, key, ContentKind::Type, std::move(p));
  return SharedRef(nb);
}

void MapRef::set_binary(Transaction& txn, std::string_view key, std::span<const uint8_t> bytes) {
  auto e = std::make_unique<Extra>();
  e->value = Any{Any::Bytes(bytes.begin(), bytes.end())};
  map_set(txn, b_, key, ContentKind::Binary, std::move(e));
}

void MapRef::set_subdoc(Transaction& txn, std::string_view key, SubDoc doc) {
  auto e = std::make_unique<Extra>();
  // The guid goes in key and the options in value, the layout content_value reads back for a Doc.
  e->key = std::move(doc.guid);
  e->value = std::move(doc.options);
  map_set(txn, b_, key, ContentKind::Doc, std::move(e));
}

void MapRef::remove(Transaction& txn, std::string_view key) {
  if (!writable(txn, b_)) return;
  const Idx* f = b_->map.find(b_->doc->interned(key));
  if (f != nullptr && *f != kNone) b_->doc->remove(*f);
}

// ---- ArrayRef ----

size_t ArrayRef::size() const { return b_ ? b_->length : 0; }

std::optional<Value> ArrayRef::get(size_t index) const {
  if (!b_ || index >= b_->length) return std::nullopt;
  uint64_t start = 0;
  // The bounds check above guarantees a valid one-based index for seek. For an item starting at 2
  // with length 3, get(3) seeks 4, receives start 2 and reads offset 1.
  Idx n = seek(b_, index + 1, start);
  if (n == kNone) return std::nullopt;
  set_cache(b_, n, start);  // reading in order stays linear
  return content_value(at(b_, n), index - start);
}

std::vector<Value> ArrayRef::values() const {
  std::vector<Value> out;
  if (!b_) return out;
  for (Idx i = b_->start; i != kNone; i = at(b_, i).right) {
    const Item& it = at(b_, i);
    if (!live(it)) continue;
    for (size_t k = 0; k < it.length; ++k) out.push_back(content_value(it, k));
  }
  return out;
}

void ArrayRef::insert(Transaction& txn, size_t index, std::vector<Any> values) {
  if (!writable(txn, b_) || values.empty()) return;
  // The count is read before the vector is moved away.
  uint64_t n = values.size();
  list_insert(b_, index, ContentKind::Any, values_payload(std::move(values)), n);
}

SharedRef ArrayRef::insert_type(Transaction& txn, size_t index, TypeKind kind, std::string_view node_name) {
  if (!writable(txn, b_)) return SharedRef();
  Branch* nb;
  Payload p = type_payload(*b_->doc, kind, node_name, nb);
  list_insert(b_, index, ContentKind::Type, std::move(p), 1);
  return SharedRef(nb);
}

void ArrayRef::push(Transaction& txn, Any value) {
  std::vector<Any> v;
  v.push_back(std::move(value));
  insert(txn, size(), std::move(v));
}

void ArrayRef::remove(Transaction& txn, size_t index, size_t count) {
  if (writable(txn, b_)) list_remove(b_, index, count);
}

// ---- TextRef ----

size_t TextRef::length() const { return b_ ? b_->length : 0; }

std::string TextRef::to_string() const {
  if (!b_) return {};
  // Joins the UTF-16 pieces before converting, so a surrogate pair whose halves sit in
  // neighbouring items still becomes one character.
  std::u16string out;
  for (Idx i = b_->start; i != kNone; i = at(b_, i).right) {
    const Item& it = at(b_, i);
    if (!it.deleted() && it.kind == ContentKind::String) out += std::get<std::u16string>(it.payload);
  }
  return utf16_to_utf8(out);
}

std::vector<DeltaOp> TextRef::delta() const {
  std::vector<DeltaOp> ops;
  if (!b_) return ops;
  Attributes attrs;
  std::u16string run;
  // Emits the collected text with the attributes in effect now. It must therefore run before a
  // format marker changes attrs and before an embed or nested type is added, to keep the order.
  auto pack = [&] {
    if (run.empty()) return;
    ops.push_back(DeltaOp{Any{utf16_to_utf8(run)}, attrs});
    run.clear();
  };
  for (Idx i = b_->start; i != kNone; i = at(b_, i).right) {
    const Item& it = at(b_, i);
    if (it.deleted()) continue;
    switch (it.kind) {
      case ContentKind::String: run += std::get<std::u16string>(it.payload); break;
      case ContentKind::Embed:
      case ContentKind::Type:
        pack();
        ops.push_back(DeltaOp{content_value(it, 0), attrs});
        break;
      case ContentKind::Format:
        pack();
        update_attrs(attrs, it.extra());
        break;
      default: break;
    }
  }
  pack();
  return ops;
}

void TextRef::insert(Transaction& txn, size_t index, std::string_view utf8, const Attributes& attrs) {
  if (!writable(txn, b_) || utf8.empty()) return;
  std::u16string s = utf8_to_utf16(utf8);
  // Lengths and indexes count UTF-16 units, not bytes or characters: a character outside the basic
  // plane takes two.
  uint64_t n = s.size();
  insert_content(b_, index, ContentKind::String, std::move(s), n, attrs);
}

void TextRef::insert_embed(Transaction& txn, size_t index, Any embed, const Attributes& attrs) {
  if (!writable(txn, b_)) return;
  auto e = std::make_unique<Extra>();
  e->value = std::move(embed);
  insert_content(b_, index, ContentKind::Embed, std::move(e), 1, attrs);
}

void TextRef::remove(Transaction& txn, size_t index, size_t length) {
  if (!writable(txn, b_)) return;
  index = std::min<uint64_t>(index, b_->length);
  uint64_t len = std::min<uint64_t>(length, b_->length - index);
  if (len == 0) return;
  DocState& s = *b_->doc;
  bool track = b_->has_formats;
  Pos pos = find_pos(b_, index, track);
  // Copied before the walk, because forward applies the markers it passes to pos.attrs while
  // cleanup_formatting_gap needs the formats from before the deletion.
  Attributes start_attrs = pos.attrs;
  Idx start = pos.right;
  while (len > 0 && pos.right != kNone) {
    const Item& it = pos.r();
    if (!it.deleted() &&
        (it.kind == ContentKind::String || it.kind == ContentKind::Embed || it.kind == ContentKind::Type)) {
      if (len < it.length) s.split(pos.right, len);
      len -= pos.r().length;
      s.remove(pos.right);
    }
    // The item just removed no longer counts, so pos.index stays at the deletion point and is
    // still right for the cache below. Live markers are kept here and their effect tracked.
    pos.forward();
  }
  if (track && start != kNone) cleanup_formatting_gap(s, start, pos.right, start_attrs, pos.attrs);
  if (pos.right != kNone) set_cache(b_, pos.right, pos.index);
}

void TextRef::format(Transaction& txn, size_t index, size_t length, const Attributes& attrs) {
  if (!writable(txn, b_) || attrs.empty()) return;
  index = std::min<uint64_t>(index, b_->length);
  uint64_t len = std::min<uint64_t>(length, b_->length - index);
  if (len == 0) return;
  DocState& s = *b_->doc;
  Pos pos = find_pos(b_, index, true);
  if (pos.right == kNone) return;
  minimize_attribute_changes(pos, attrs);
  Attributes negated = insert_attributes(pos, attrs);
  while (pos.right != kNone &&
         (len > 0 || (!negated.empty() && (pos.r().deleted() || pos.r().kind == ContentKind::Format)))) {
    const Item& it = pos.r();
    if (!it.deleted()) {
      if (it.kind == ContentKind::Format) {
        const Extra& f = it.extra();
        const Any* attr = get_attr(attrs, f.key);
        if (attr) {
          if (attr->same_as(f.value)) {
            // Text behind this marker already had the requested value, so there is no longer an
            // old value to restore for the key.
            erase_attr(negated, f.key);
          } else {
            // Past the range, a marker with a different value governs the text that follows and
            // must stay.
            if (len == 0) break;
            // The old value to restore is the latest one met. If green is applied to text that
            // starts red and turns blue midway, negated goes from red to blue, the blue marker is
            // removed, and blue is written again after the range.
            set_attr(negated, f.key, f.value);
          }
          s.remove(pos.right);
        } else {
          set_attr(pos.attrs, f.key, f.value);
        }
      } else {
        // Ends the range inside an item, so that the closing markers can be placed between its two
        // halves.
        if (len < it.length) s.split(pos.right, len);
        len -= std::min<uint64_t>(len, pos.r().length);
      }
    }
    pos.forward();
  }
  insert_negated_attributes(pos, negated);
}

// ---- XML ----

size_t XmlFragmentRef::size() const { return b_ ? b_->length : 0; }

std::vector<SharedRef> XmlFragmentRef::children() const {
  std::vector<SharedRef> out;
  if (!b_) return out;
  for (Idx i = b_->start; i != kNone; i = at(b_, i).right) {
    const Item& it = at(b_, i);
    // Skips content that is not a shared type, so the result can be shorter than size(), which
    // counts every live unit.
    if (live(it) && it.kind == ContentKind::Type) out.emplace_back(it.type());
  }
  return out;
}

std::string XmlFragmentRef::to_string() const { return b_ ? children_string(b_, 0) : std::string(); }

XmlElementRef XmlFragmentRef::insert_element(Transaction& txn, size_t index, std::string_view node_name) {
  if (!writable(txn, b_)) return XmlElementRef();
  Branch* nb;
  Payload p = type_payload(*b_->doc, TypeKind::XmlElement, node_name, nb);
  list_insert(b_, index, ContentKind::Type, std::move(p), 1);
  return XmlElementRef(nb);
}

XmlTextRef XmlFragmentRef::insert_text(Transaction& txn, size_t index) {
  if (!writable(txn, b_)) return XmlTextRef();
  Branch* nb;
  // An XML text has no node name, so an empty one is passed.
  Payload p = type_payload(*b_->doc, TypeKind::XmlText, {}, nb);
  list_insert(b_, index, ContentKind::Type, std::move(p), 1);
  return XmlTextRef(nb);
}

void XmlFragmentRef::remove(Transaction& txn, size_t index, size_t count) {
  if (writable(txn, b_)) list_remove(b_, index, count);
}

const std::string& XmlElementRef::node_name() const { return b_ ? b_->name : kEmpty; }

Any::Object XmlElementRef::attributes() const {
  Any::Object out;
  // The qualified name selects the free function that takes a Value, not the SharedRef member of
  // the same name. A null handle gives an empty result, because entries() checks for it.
  for (auto& [k, v] : MapRef(b_).entries()) out.emplace_back(k, ycrdt::to_json(v));
  return out;
}

std::optional<Any> XmlElementRef::get_attribute(std::string_view key) const {
  auto v = MapRef(b_).get(key);
  if (!v) return std::nullopt;
  return ycrdt::to_json(*v);
}

std::string XmlElementRef::to_string() const { return b_ ? element_string(b_, 0) : std::string(); }

void XmlElementRef::set_attribute(Transaction& txn, std::string_view key, Any value) {
  // Attributes are plain map entries on the same branch, so the transaction check is left to
  // MapRef.
  MapRef(b_).set(txn, key, std::move(value));
}

void XmlElementRef::remove_attribute(Transaction& txn, std::string_view key) { MapRef(b_).remove(txn, key); }

std::string XmlTextRef::to_xml_string() const { return b_ ? text_xml_string(b_, 0) : std::string(); }

// Elements and XML texts keep attributes in the same way, so the element's reader serves for both.
Any::Object XmlTextRef::attributes() const { return XmlElementRef(b_).attributes(); }

void XmlTextRef::set_attribute(Transaction& txn, std::string_view key, Any value) {
  MapRef(b_).set(txn, key, std::move(value));
}

}  // namespace ycrdt
