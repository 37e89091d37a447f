// Content payloads: wire form, splitting and merging.
#include "store.hpp"

namespace ycrdt::detail {

// to_json() would write undefined as null, so the bare word keeps the two distinct on the wire.
std::string stringify(const Any& v) { return v.is_undefined() ? std::string("undefined") : v.to_json(); }

// Writes the content from offset onwards, leaving out the units before it: a deleted run of length
// 5 with offset 2 is written as 3. Binary, Embed, Format, Doc and Type ignore offset and are
// written whole.
void write_content(Encoder& enc, ContentKind kind, const Payload& p, uint64_t length, uint64_t offset) {
  switch (kind) {
    case ContentKind::GC:
    case ContentKind::Skip:
    case ContentKind::Deleted: enc.write_var_uint(length - offset); break;
    case ContentKind::Json: {
      const std::span<const Any> v = values_of(p);
      enc.write_var_uint(v.size() - offset);
      for (size_t i = offset; i < v.size(); ++i) enc.write_var_string(stringify(v[i]));
      break;
    }
    case ContentKind::Any: {
      const std::span<const Any> v = values_of(p);
      enc.write_var_uint(v.size() - offset);
      for (size_t i = offset; i < v.size(); ++i) enc.write_any(v[i]);
      break;
    }
    case ContentKind::String: {
      std::u16string_view s = std::get<std::u16string>(p);
      // The offset counts UTF-16 units, not bytes or characters, and must not exceed the string's
      // size, or substr throws.
      enc.write_var_string(s.substr(offset));
      break;
    }
    case ContentKind::Binary: enc.write_var_uint8_array(std::get<std::unique_ptr<Extra>>(p)->value.as_bytes()); break;
    case ContentKind::Embed: enc.write_var_string(stringify(std::get<std::unique_ptr<Extra>>(p)->value)); break;
    case ContentKind::Format: {
      const Extra& e = *std::get<std::unique_ptr<Extra>>(p);
      enc.write_var_string(e.key);
      enc.write_var_string(stringify(e.value));
      break;
    }
    case ContentKind::Doc: {
      const Extra& e = *std::get<std::unique_ptr<Extra>>(p);
      enc.write_var_string(e.key);
      enc.write_any(e.value);
      break;
    }
    case ContentKind::Type: {
      // A type is held either as a Branch or as an Extra carrying the same kind and name; both
      // produce the same bytes.
      TypeKind tk;
      const std::string* name;
      if (std::holds_alternative<Branch*>(p)) {
        const Branch* b = std::get<Branch*>(p);
        tk = b->kind;
        name = &b->name;
      } else {
        const Extra& e = *std::get<std::unique_ptr<Extra>>(p);
        tk = e.type_kind;
        name = &e.key;
      }
      enc.write_var_uint(type_ref(tk));
      // Only these two kinds have a name on the wire, so a reader must know the kind before
      // deciding whether to read one.
      if (tk == TypeKind::XmlElement || tk == TypeKind::XmlHook) enc.write_var_string(*name);
      break;
    }
  }
}

// Keeps the first diff units in p and returns the rest: splitting the list 1, 2, 3 at 1 leaves 1
// and returns 2, 3.
Payload split_payload(ContentKind kind, Payload& p, uint64_t diff) {
  switch (kind) {
    case ContentKind::String: {
      auto& s = std::get<std::u16string>(p);
      // The right part must be copied out before resize() cuts it off.
      std::u16string right = s.substr(diff);
      s.resize(diff);
      // A split inside a surrogate pair leaves no lone halves: both become U+FFFD.
      if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) {
        // One unit replaces one unit, so both lengths stay as the split set them.
        s.back() = u'\uFFFD';
        if (!right.empty()) right[0] = u'\uFFFD';
      }
      return right;
    }
    case ContentKind::Any:
    case ContentKind::Json: {
      // One value is never split: only a list has a place inside it.
      auto& v = std::get<std::vector<Any>>(p);
      std::vector<Any> right(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(diff)),
                             std::make_move_iterator(v.end()));
      v.resize(diff);
      // A lone value goes back through values_payload, so p may change its form here;
      // merge_payload accepts both a single value and a list.
      if (v.size() == 1) p = values_payload(std::move(v));
      return values_payload(std::move(right));
    }
    // Other kinds have no payload to divide, and the caller gets an empty one.
    default: return std::monostate{};
  }
}

// Appends right to left and returns true, after which right may be moved from. On false neither
// payload has been touched.
bool merge_payload(ContentKind kind, Payload& left, Payload& right) {
  switch (kind) {
    case ContentKind::String: std::get<std::u16string>(left) += std::get<std::u16string>(right); return true;
    case ContentKind::Any:
    case ContentKind::Json: {
      std::vector<Any> merged;
      if (Any* one = std::get_if<Any>(&left)) {
        merged.push_back(std::move(*one));
      } else {
        merged = std::move(std::get<std::vector<Any>>(left));
      }
      if (Any* one = std::get_if<Any>(&right)) {
        merged.push_back(std::move(*one));
      } else {
        auto& r = std::get<std::vector<Any>>(right);
        merged.insert(merged.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
      }
      left = std::move(merged);
      return true;
    }
    // Deleted content is only a length, so there is no payload to join here.
    case ContentKind::Deleted: return true;
    default: return false;
  }
}

}  // namespace ycrdt::detail
