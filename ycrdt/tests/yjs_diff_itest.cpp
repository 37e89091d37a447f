// Differential tests against the npm yjs package under Node (tools/yjs/session.mjs).
//
// yjs -> ycrdt: randomized multi-client yjs sessions over every shared type; their updates reach a
// ycrdt document shuffled and duplicated; it must read as the yjs clients do, and its encodings
// (full state, diff) must load in yjs to the same document.
// ycrdt -> yjs: randomized local edits on several ycrdt documents that exchange updates out of
// order; yjs must read their updates as ycrdt does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "node_peer.hpp"
#include "ycrdt/doc.hpp"

namespace ycrdt {
namespace {

using json = nlohmann::json;
using ycrdt_test::b64;
using ycrdt_test::Bytes;
using ycrdt_test::run_node;
using ycrdt_test::unb64;

// ---- reading a ycrdt document the way session.mjs reads a yjs one ---------------------------

json any_json(const Any& a) { return json::parse(a.to_json()); }

// Declared ahead because the readers are mutually recursive: deep calls deep_ref for a shared
// type, deep_ref calls deep for map and array items and delta_json for text, and delta_json calls
// deep for a shared type embedded in text.
json deep(const Value& v);

// yjs's toDelta merges neighbouring runs with equal attributes; so does this, for comparing.
json delta_json(const std::vector<DeltaOp>& ops) {
  json out = json::array();
  for (const auto& op : ops) {
    json o;
    if (const Any* a = std::get_if<Any>(&op.insert)) {
      o["insert"] = any_json(*a);
    } else {
      o["insert"] = deep(op.insert);
    }
    if (!op.attributes.empty()) o["attributes"] = any_json(Any(op.attributes));
    // Only two string inserts with equal attributes are joined, and a missing "attributes" key
    // counts as an empty object. So "ab" bold, "c" bold, "d" plain gives two ops, "abc" bold and
    // "d". An embed is not a string, so it stays an op of its own and also keeps the text on its
    // two sides apart.
    if (!out.empty() && out.back()["insert"].is_string() && o["insert"].is_string() &&
        out.back().value("attributes", json::object()) == o.value("attributes", json::object())) {
      out.back()["insert"] = out.back()["insert"].get<std::string>() + o["insert"].get<std::string>();
    } else {
      out.push_back(std::move(o));
    }
  }
  return out;
}

// The same merge as in delta_json, but over JSON that is already built, which is the form the Node
// output has. Running it on a delta that is merged already changes nothing, so both sides of a
// comparison can go through it. Every op must have an "insert" key, since a const json object must
// not be indexed with a key it lacks.
json normalize_delta(const json& delta) {
  json out = json::array();
  for (const auto& o : delta) {
    if (!out.empty() && out.back()["insert"].is_string() && o["insert"].is_string() &&
        out.back().value("attributes", json::object()) == o.value("attributes", json::object())) {
      out.back()["insert"] = out.back()["insert"].get<std::string>() + o["insert"].get<std::string>();
    } else {
      out.push_back(o);
    }
  }
  return out;
}

// Tags every shared type with its kind, so that a nested shared map does not compare equal to a
// plain JSON object with the same entries. The kind names and field names are one half of a format
// that the Node script must produce in the same form; change both together.
json deep_ref(const SharedRef& ref) {
  switch (ref.kind()) {
    case TypeKind::Map: {
      json entries = json::object();
      for (const auto& [k, v] : ref.as_map().entries()) entries[k] = deep(v);
      return {{"kind", "map"}, {"entries", entries}};
    }
    case TypeKind::Array: {
      json items = json::array();
      for (const auto& v : ref.as_array().values()) items.push_back(deep(v));
      return {{"kind", "array"}, {"items", items}};
    }
    case TypeKind::Text:
      return {{"kind", "text"}, {"delta", delta_json(ref.as_text().delta())}};
    case TypeKind::XmlText:
      return {{"kind", "xmltext"}, {"delta", delta_json(ref.as_xml_text().delta())}};
    case TypeKind::XmlElement: {
      const auto el = ref.as_xml_element();
      json children = json::array();
      for (const auto& c : el.children()) children.push_back(deep_ref(c));
      // Attributes go through any_json as one object, while children recurse through deep_ref,
      // because a child node is a shared type and not a Value.
      return {{"kind", "xmlelement"}, {"name", el.node_name()}, {"attrs", any_json(Any(el.attributes()))},
              {"children", children}};
    }
    case TypeKind::XmlFragment: {
      json children = json::array();
      for (const auto& c : ref.as_xml_fragment().children()) children.push_back(deep_ref(c));
      return {{"kind", "xmlfragment"}, {"children", children}};
    }
    default:
      return {{"kind", "unsupported"}};
  }
}

// Bytes and undefined have no form of their own in JSON, so they get a wrapper object that keeps
// them distinct from an array or null. This covers only a value that is itself bytes or undefined;
// one inside an Any array or object goes through any_json with its container. Of a subdocument
// only the guid is compared.
json deep(const Value& v) {
  if (const auto* ref = std::get_if<SharedRef>(&v)) return deep_ref(*ref);
  if (const auto* a = std::get_if<Any>(&v)) {
    if (a->is_bytes()) return {{"bytes", a->as_bytes()}};
    if (a->is_undefined()) return {{"undefined", true}};
    return any_json(*a);
  }
  return {{"guid", std::get<SubDoc>(v).guid}};
}

// Reads the roots in two ways, so that to_json and the typed accessors are both checked against
// yjs. The "docs" root appears only in the deep half. The root names must match those the edits
// use, or the comparison would cover empty types.
json view_of(Doc& doc) {
  json j;
  j["json"]["map"] = any_json(doc.get_map("map").to_json());
  j["json"]["array"] = any_json(doc.get_array("array").to_json());
  j["json"]["text"] = any_json(doc.get_text("text").to_json());
  j["json"]["xml"] = any_json(doc.get_xml_fragment("xml").to_json());
  j["deep"]["map"] = deep_ref(doc.get_map("map"));
  j["deep"]["array"] = deep_ref(doc.get_array("array"));
  j["deep"]["text"] = deep_ref(doc.get_text("text"));
  j["deep"]["xml"] = deep_ref(doc.get_xml_fragment("xml"));
  j["deep"]["docs"] = deep_ref(doc.get_map("docs"));
  return j;
}

// Text deltas from yjs are merged the same way before comparing.
json normalize_view(json v) {
  std::function<void(json&)> walk = [&](json& j) {
    if (j.is_object()) {
      // The delta is merged before the walk goes on into it, so a shared text embedded in another
      // text is reached and merged too. Asking for "kind" as well as "delta" leaves most plain
      // user objects alone.
      if (j.contains("delta") && j.contains("kind")) j["delta"] = normalize_delta(j["delta"]);
      for (auto& [k, x] : j.items()) walk(x);
    } else if (j.is_array()) {
      for (auto& x : j) walk(x);
    }
  };
  walk(v);
  return v;
}

// On a mismatch, show the JSON patch from what yjs has to what ycrdt has, not two large documents.
::testing::AssertionResult same_json(const json& got, const json& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The order of arguments matters: diff gives the steps that turn its first argument into its
  // second, so "add" means ycrdt has something yjs lacks.
  std::string patch = json::diff(want, got).dump();
  if (patch.size() > 3000) patch = patch.substr(0, 3000) + "...";
  return ::testing::AssertionFailure() << "differs (patch from the expected): " << patch;
}

// JSON object keys are strings, so client ids are written in decimal; the clocks stay numbers.
json sv_json(const StateVector& sv) {
  json j = json::object();
  for (const auto& [c, k] : sv.entries()) j[std::to_string(c)] = k;
  return j;
}

// Reads the given update lists in a fresh yjs document each; returns {view, stateVector} per list.
std::vector<json> yjs_read(const std::vector<std::vector<Bytes>>& requests) {
  // All requests go to a single Node run, one JSON object per line. Answers carry no id and are
  // matched to requests by position, which is why the callers assert equal counts before they
  // index into the result.
  std::string input;
  for (const auto& updates : requests) {
    json req;
    req["updates"] = json::array();
    for (const auto& u : updates) req["updates"].push_back(b64(u));
    input += req.dump() + "\n";
  }
  std::vector<json> out;
  for (const auto& line : run_node("session.mjs", "read", input)) out.push_back(json::parse(line));
  return out;
}

// The second option turns garbage collection on, as the first test's use of it for even and odd
// seeds shows.
Doc make_doc(uint64_t client) { return Doc(DocOptions{client, true, ""}); }

// ---- yjs -> ycrdt --------------------------------------------------------------------------

constexpr int kSessions = 150;

// CI runs seeds 1..N; YCRDT_DIFF_SEED_BASE shifts the range for longer hunts by hand.
int seed_base() {
  const char* b = std::getenv("YCRDT_DIFF_SEED_BASE");
  // atoi turns text that is not a number into 0, so such a value leaves the range at 1..N. A base
  // of 1000 gives seeds 1001 to 1150 for the yjs sessions.
  return b != nullptr ? std::atoi(b) : 0;
}

// The yjs sessions, made once for the tests that use them.
const std::vector<json>& yjs_sessions() {
  // A function-local static is initialized on first use, so Node generates the sessions once per
  // process and a test run on its own still gets them. Callers share the vector and must copy what
  // they want to reorder.
  static const std::vector<json> sessions = [] {
    std::string seeds;
    for (int s = 1; s <= kSessions; ++s) seeds += " " + std::to_string(seed_base() + s);
    std::vector<json> out;
    for (const auto& line : run_node("session.mjs", "gen" + seeds, "")) out.push_back(json::parse(line));
    return out;
  }();
  return sessions;
}

// Keeps the order in which the session lists its updates; the concurrent test relies on that order
// being causal.
std::vector<Bytes> updates_of(const json& session) {
  std::vector<Bytes> updates;
  for (const auto& u : session["updates"]) updates.push_back(unb64(u.get<std::string>()));
  return updates;
}

TEST(YjsDiff, YjsSessionsReadTheSameInYcrdtAndItsEncodingsLoadInYjs) {
  const auto& sessions = yjs_sessions();
  ASSERT_EQ(sessions.size(), static_cast<size_t>(kSessions));

  // Node runs only after the loop. Until then requests and expected grow in step, three entries
  // per session, so entry i belongs to session i / 3 and expected[i] answers requests[i].
  std::vector<std::vector<Bytes>> requests;
  std::vector<json> expected;
  int with_pending = 0;
  for (const auto& session : sessions) {
    const int seed = session["seed"].get<int>();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Bytes> updates = updates_of(session);
    const json want_view = normalize_view(session["view"]);
    const json want_sv = session["stateVector"];

    // Shuffled, with about a third delivered twice.
    std::mt19937 rng(static_cast<uint32_t>(seed));
    // Works on a copy, because updates is needed in its original order further down.
    std::vector<Bytes> delivery = updates;
    for (const auto& u : updates)
      if (rng() % 3 == 0) delivery.push_back(u);
    std::shuffle(delivery.begin(), delivery.end(), rng);

    // Odd sessions keep deleted content (no garbage collection): the encodings carry it to yjs.
    Doc doc(DocOptions{999, seed % 2 == 0, ""});
    for (const auto& u : delivery) {
      auto r = doc.apply_update_v1(u);
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    // Every update has arrived by now, so nothing may still wait for a missing dependency,
    // whatever the order was.
    EXPECT_FALSE(doc.has_pending());
    EXPECT_TRUE(same_json(normalize_view(view_of(doc)), want_view));
    // These documents make no edits themselves, so their own client ids must not show up in the
    // state vector.
    EXPECT_EQ(sv_json(doc.state_vector()), want_sv);

    // The updates merged by yjs in random groups (with Skip structs where a group leaves gaps).
    Doc merged = make_doc(996);
    for (const auto& m : session["merged"]) {
      auto r = merged.apply_update_v1(unb64(m.get<std::string>()));
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    EXPECT_FALSE(merged.has_pending());
    EXPECT_TRUE(same_json(normalize_view(view_of(merged)), want_view));
    EXPECT_EQ(sv_json(merged.state_vector()), want_sv);

    // A document that had a mid-session snapshot first, then everything in reverse.
    const Bytes partial = unb64(session["partial"].get<std::string>());
    Doc late = make_doc(998);
    ASSERT_TRUE(late.apply_update_v1(partial).has_value());
    // Taken before the remaining updates arrive: the diff requested below has to start from
    // exactly what the snapshot holds. Read after the loop, it would cover everything and the diff
    // would carry no new structs.
    const StateVector partial_sv = late.state_vector();
    for (auto it = updates.rbegin(); it != updates.rend(); ++it) ASSERT_TRUE(late.apply_update_v1(*it).has_value());
    EXPECT_TRUE(same_json(normalize_view(view_of(late)), want_view));

    // A document that got only some of the updates, so that some wait for others: its state keeps
    // the waiting ones, and yjs completes it with the rest.
    Doc halfway = make_doc(997);
    // With 9 deliveries, 4 go in here and the other 5 are sent to yjs after the encoded state. If
    // the encoding dropped the updates that wait, yjs could not complete the document.
    const size_t cut = delivery.size() / 2;
    for (size_t k = 0; k < cut; ++k) ASSERT_TRUE(halfway.apply_update_v1(delivery[k]).has_value());
    with_pending += halfway.has_pending() ? 1 : 0;
    std::vector<Bytes> completed = {halfway.encode_state_as_update_v1()};
    completed.insert(completed.end(), delivery.begin() + static_cast<std::ptrdiff_t>(cut), delivery.end());

    // The order of these three requests is fixed by the labels picked with i % 3 below.
    requests.push_back({doc.encode_state_as_update_v1()});
    requests.push_back({partial, doc.encode_state_as_update_v1(partial_sv)});
    requests.push_back(std::move(completed));
    for (int k = 0; k < 3; ++k) expected.push_back(json{{"view", want_view}, {"stateVector", want_sv}});
  }

  // Guards the test itself: without enough documents that really had updates waiting, the third
  // request would show little. With 150 sessions at least 76 must have some.
  EXPECT_GT(with_pending, kSessions / 2) << "few half-delivered documents had updates waiting";

  const auto got = yjs_read(requests);
  ASSERT_EQ(got.size(), requests.size());
  for (size_t i = 0; i < got.size(); ++i) {
    static const char* what[] = {"full state of session ", "partial state and diff of session ",
                                 "state with waiting updates, then the rest, of session "};
    // For i = 7 this gives label 1, the partial state and diff, and session 7 / 3 + 1 = 3. The
    // number is a position counted from 1; the seed base is not added.
    SCOPED_TRACE(what[i % 3] + std::to_string(i / 3 + 1));
    EXPECT_TRUE(same_json(normalize_view(got[i]["view"]), expected[i]["view"]));
    EXPECT_EQ(got[i]["stateVector"], expected[i]["stateVector"]);
  }
}

// ---- ycrdt -> yjs --------------------------------------------------------------------------

class Editor {
 public:
  // Every random choice comes from this one generator, so a failing seed can be run again.
  explicit Editor(uint32_t seed) : rng_(seed) {}

  // Makes one random change inside one transaction, which ends when txn goes out of scope; that is
  // when the update observers in the tests get the change. A call may also change nothing, for
  // instance when it removes an absent key.
  void edit(Doc& doc) {
    auto txn = doc.transact();
    // One call in 16 goes to the subdocuments; the rest are split evenly over the four other
    // roots.
    if (pick(16) == 0) {
      static const char* keys[] = {"a", "b", "c"};
      MapRef docs = doc.get_map("docs");
      if (pick(2) == 0) docs.set_subdoc(txn, keys[pick(3)], SubDoc{"sub-" + std::to_string(rng_()), Any(Any::Object{})});
      else docs.remove(txn, keys[pick(3)]);
      return;
    }
    switch (pick(4)) {
      case 0: edit_map(txn, doc.get_map("map"), 0); break;
      case 1: edit_array(txn, doc.get_array("array"), 0); break;
      case 2: edit_text(txn, doc.get_text("text")); break;
      default: edit_xml(txn, doc.get_xml_fragment("xml"), 0); break;
    }
  }

 private:
  // Gives 0 to n - 1, and 0 for n = 0, where the modulo would be undefined.
  size_t pick(size_t n) { return n == 0 ? 0 : rng_() % n; }

  std::string str() {
    // The pieces differ in UTF-8 and UTF-16 length: "é" is 2 bytes but 1 unit, "😀" is 4 bytes and
    // 2 units. An index counted in the wrong unit therefore shows up as a difference.
    static const char* pieces[] = {"a", "bc", "def", "é", "漢字", "😀", "x😀y", " ", "\n"};
    std::string s;
    // One to three pieces, so the string is never empty.
    for (size_t n = 1 + pick(3); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  }

  Any primitive() {
    switch (pick(8)) {
      // Covers -1000 to 1000, both ends included.
      case 0: return Any(static_cast<int64_t>(pick(2001)) - 1000);
      // Mostly fractions that a double holds only approximately, but multiples of 7 give whole
      // numbers (14 / 7.0 is 2.0), so doubles with an integral value occur as well.
      case 1: return Any(static_cast<double>(pick(100000)) / 7.0);
      case 2: return Any(str());
      case 3: return Any(pick(2) == 0);
      case 4: return Any(nullptr);
      case 5: return Any(Any::Array{Any(1), Any("two"), Any(Any::Object{{"k", Any(0.25)}})});
      case 6: return Any(Any::Object{{"name", Any(str())}, {"n", Any(int64_t(pick(10)))}});
      default: return Any(Any::Bytes{uint8_t(pick(256)), 0, 255});
    }
  }

  // An XML text gets no string-valued format: yjs writes those into its XML text one character
  // per attribute.
  Attributes attrs(bool xml = false) {
    switch (pick(5)) {
      case 0: return {{"bold", Any(true)}};
      // A null value clears the format, so this both ends bold ranges and inserts text that is
      // explicitly not bold.
      case 1: return {{"bold", Any(nullptr)}};
      case 2: return {{"italic", Any(true)}};
      case 3: return {{"color", xml ? Any(Any::Object{{"rgb", Any("#00f")}}) : Any("#00f")}};
      default: return {{"bold", Any(true)}, {"italic", Any(true)}};
    }
  }

  // Indexes that keep surrogate pairs whole (peers may disagree on a character split inside one).
  static std::u16string plain(const TextRef& t) {
    std::u16string s;
    for (const auto& op : t.delta()) {
      const Any* a = std::get_if<Any>(&op.insert);
      if (a != nullptr && a->is_string()) s += utf8_to_utf16(a->as_string());
      else s += u' ';
    }
    return s;
  }
  static size_t whole(const std::u16string& s, size_t i) {
    // Moves an index that falls between the two halves of a pair to just after it. In "x😀y" the
    // units are x, high, low, y: index 2 follows the high half and becomes 3, while 1 stays 1. The
    // result cannot pass the end, since only an index below the size is moved.
    return i > 0 && i < s.size() && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF ? i + 1 : i;
  }

  void edit_text(Transaction& txn, TextRef t, bool xml = false) {
    const std::u16string s = plain(t);
    const size_t len = s.size();
    // Of seven values, 0 and 1 insert plain text, 2 inserts formatted text, 3 removes, 4 and 5
    // format, and 6 inserts an embed. XML text gets a plain insert in place of the embed, and an
    // empty text gets an insert of some sort, as it has no range to remove or format.
    const size_t r = pick(7);
    if (r == 6 && !xml) {
      t.insert_embed(txn, whole(s, pick(len + 1)), Any(Any::Object{{"image", Any(str())}, {"w", Any(int64_t(pick(9)))}}),
                     pick(2) == 0 ? attrs() : Attributes{});
    } else if (r < 2 || r == 6 || len == 0) {
      t.insert(txn, whole(s, pick(len + 1)), str());
    } else if (r == 2) {
      t.insert(txn, whole(s, pick(len + 1)), str(), attrs(xml));
    } else {
      const size_t i = whole(s, pick(len));
      const size_t end = whole(s, std::min(len, i + 1 + pick(4)));
      // Happens when i was moved past a pair at the very end: in "😀", i = 1 becomes 2, end is 2 as
      // well, and no range is left.
      if (end <= i) return;
      if (r == 3) t.remove(txn, i, end - i);
      else t.format(txn, i, end - i, attrs(xml));
    }
  }

  // Plain values and subdocuments are left as they are. Depth grows by one for maps and arrays,
  // which limits how deep they create further types; text needs no depth because its edits nest no
  // shared types.
  void edit_nested(Transaction& txn, const Value& v, int depth) {
    const auto* ref = std::get_if<SharedRef>(&v);
    if (ref == nullptr) return;
    switch (ref->kind()) {
      case TypeKind::Map: edit_map(txn, ref->as_map(), depth + 1); break;
      case TypeKind::Array: edit_array(txn, ref->as_array(), depth + 1); break;
      case TypeKind::Text: edit_text(txn, ref->as_text()); break;
      default: break;
    }
  }

  // The calls that index this use pick(3), so a kind added here also needs a wider pick, an
  // initial content where one is wanted and a case in edit_nested.
  static constexpr TypeKind kNested[] = {TypeKind::Map, TypeKind::Array, TypeKind::Text};

  void edit_map(Transaction& txn, MapRef m, int depth) {
    static const char* keys[] = {"a", "b", "c", "name", "ключ"};
    // With so few keys, peers often write the same one concurrently, which tests how conflicts on
    // a key are settled.
    const std::string key = keys[pick(std::size(keys))];
    const size_t r = pick(10);
    if (r < 4) {
      m.set(txn, key, primitive());
    } else if (r < 5 && depth < 2) {
      SharedRef nested = m.set_type(txn, key, kNested[pick(3)]);
      if (nested.kind() == TypeKind::Text) nested.as_text().insert(txn, 0, str());
      if (nested.kind() == TypeKind::Map) nested.as_map().set(txn, "init", primitive());
      if (nested.kind() == TypeKind::Array) nested.as_array().push(txn, primitive());
    } else if (r < 7) {
      m.remove(txn, key);
    } else if (auto v = m.get(key)) {
      edit_nested(txn, *v, depth);
    }
  }

  void edit_array(Transaction& txn, ArrayRef a, int depth) {
    const size_t len = a.size();
    const size_t r = pick(10);
    if (r < 4 || len == 0) {
      std::vector<Any> values;
      for (size_t n = 1 + pick(3); n > 0; --n) values.push_back(primitive());
      // An index equal to len is allowed and appends.
      a.insert(txn, pick(len + 1), std::move(values));
    } else if (r < 5 && depth < 2) {
      SharedRef nested = a.insert_type(txn, pick(len + 1), kNested[pick(3)]);
      if (nested.kind() == TypeKind::Text) nested.as_text().insert(txn, 0, str());
    } else if (r < 7) {
      const size_t i = pick(len);
      // The count is 1 to 3 but never runs past the end: with len = 5 and i = 4, pick(1) is 0 and
      // one item goes.
      a.remove(txn, i, 1 + pick(std::min<size_t>(3, len - i)));
    } else if (auto v = a.get(pick(len))) {
      edit_nested(txn, *v, depth);
    }
  }

  void edit_xml(Transaction& txn, XmlFragmentRef f, int depth) {
    static const char* tags[] = {"p", "h1", "li"};
    const size_t len = f.size();
    const size_t r = pick(10);
    if (r < 3 || len == 0) {
      // Elements are created at depths 0 and 1; below that only text is added, which bounds the
      // recursion through nested elements.
      if (pick(2) == 0 && depth < 2) {
        XmlElementRef el = f.insert_element(txn, pick(len + 1), tags[pick(3)]);
        el.set_attribute(txn, "id", Any(std::to_string(pick(100))));
        el.insert_text(txn, 0).insert(txn, 0, str());
      } else {
        f.insert_text(txn, pick(len + 1)).insert(txn, 0, str(), pick(2) == 0 ? attrs(true) : Attributes{});
      }
      return;
    }
    if (r < 4) {
      f.remove(txn, pick(len), 1);
      return;
    }
    const SharedRef node = f.children()[pick(len)];
    if (node.kind() == TypeKind::XmlElement) {
      XmlElementRef el = node.as_xml_element();
      static const char* names[] = {"id", "class", "data-x"};
      const size_t s = pick(3);
      if (s == 0) el.set_attribute(txn, names[pick(3)], Any(str()));
      else if (s == 1) el.remove_attribute(txn, names[pick(3)]);
      else edit_xml(txn, el, depth + 1);
    } else if (node.kind() == TypeKind::XmlText) {
      edit_text(txn, node.as_xml_text(), true);
    }
  }

  std::mt19937 rng_;
};

constexpr int kLocalSessions = 100;

TEST(YjsDiff, YcrdtLocalEditsReadTheSameInYjs) {
  std::vector<std::vector<Bytes>> requests;
  std::vector<json> expected;
  for (int seed = seed_base() + 1; seed <= seed_base() + kLocalSessions; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The multiplier gives this generator another seed than the editor's, so scheduling and edits
    // do not draw the same sequence of numbers.
    std::mt19937 rng(static_cast<uint32_t>(seed) * 7919u);
    const size_t n = 2 + rng() % 3;
    std::vector<std::unique_ptr<Doc>> docs;
    // inbox[j] holds what the other documents made and document j has yet to receive, while
    // emitted keeps every local update in the order of creation.
    std::vector<std::vector<Bytes>> inbox(n);
    std::vector<Bytes> emitted;
    for (size_t i = 0; i < n; ++i) {
      // Some sessions use a client id past 32 bits.
      const uint64_t client = (seed % 4 == 0 && i == 0) ? (uint64_t{1} << 45) + seed : 100u * seed + i + 1;
      docs.push_back(std::make_unique<Doc>(DocOptions{client, true, ""}));
    }
    // Set around each apply, so that the observer ignores changes that came from a peer. Without
    // it a delivered update would be queued for the others again and land in emitted as if it were
    // a new edit.
    bool delivering = false;
    for (size_t i = 0; i < n; ++i) {
      docs[i]->observe_update_v1([&, i](std::span<const uint8_t> u, const Doc&) {
        if (delivering) return;
        // The span owns nothing, so its bytes are copied before they are stored.
        emitted.emplace_back(u.begin(), u.end());
        for (size_t j = 0; j < n; ++j)
          if (j != i) inbox[j].emplace_back(u.begin(), u.end());
      });
    }
    Editor editor(static_cast<uint32_t>(seed));
    const size_t steps = 40 + rng() % 80;
    for (size_t s = 0; s < steps; ++s) {
      editor.edit(*docs[rng() % n]);
      const size_t j = rng() % n;
      // The count is fixed up front and is at most the inbox size. Each round erases at most one
      // entry and adds none, so the inbox still has an entry whenever the loop body takes a modulo
      // by its size.
      for (size_t k = rng() % (inbox[j].size() + 1); k > 0; --k) {
        const size_t at = rng() % inbox[j].size();
        delivering = true;
        auto r = docs[j]->apply_update_v1(inbox[j][at]);
        delivering = false;
        ASSERT_TRUE(r.has_value()) << r.error().text();
        // A quarter stay in the inbox and arrive again later.
        if (rng() % 4 != 0) inbox[j].erase(inbox[j].begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    // Hands every peer what is left, repeats included. After this all documents have seen all
    // edits and must read the same.
    for (size_t j = 0; j < n; ++j) {
      delivering = true;
      for (const auto& u : inbox[j]) ASSERT_TRUE(docs[j]->apply_update_v1(u).has_value());
      delivering = false;
    }
    const json want = normalize_view(view_of(*docs[0]));
    for (size_t j = 1; j < n; ++j) EXPECT_TRUE(same_json(normalize_view(view_of(*docs[j])), want)) << "ycrdt peers diverged";
    const json want_sv = sv_json(docs[0]->state_vector());

    // In the order they were made: yjs itself may read formats differently when updates reach it
    // out of order (its format cleanup after a remote transaction deletes markers locally).
    requests.push_back(emitted);
    // The state comes from the last document while the expected view is the first one's, so this
    // also checks that one peer's encoding stands for another's content.
    requests.push_back({docs[n - 1]->encode_state_as_update_v1()});
    for (int k = 0; k < 2; ++k) expected.push_back(json{{"view", want}, {"stateVector", want_sv}});
  }

  const auto got = yjs_read(requests);
  ASSERT_EQ(got.size(), requests.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE((i % 2 == 0 ? "updates of session " : "full state of session ") + std::to_string(i / 2 + 1));
    EXPECT_TRUE(same_json(normalize_view(got[i]["view"]), expected[i]["view"]));
    EXPECT_EQ(got[i]["stateVector"], expected[i]["stateVector"]);
  }
}

// yjs and ycrdt editing at the same time: ycrdt edits a mid-session snapshot of a yjs session
// while the yjs clients go on; both sides then get everything and must agree.
TEST(YjsDiff, ConcurrentYjsAndYcrdtEditsMerge) {
  const auto& sessions = yjs_sessions();
  ASSERT_FALSE(sessions.empty());
  std::vector<std::vector<Bytes>> requests;
  std::vector<json> expected;
  // Every third session, 50 of the 150.
  for (size_t k = 0; k < sessions.size(); k += 3) {
    const json& session = sessions[k];
    const int seed = session["seed"].get<int>();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Bytes> updates = updates_of(session);
    // This document does make edits, so its client id must differ from those of the yjs clients:
    // two writers with one id would claim the same clocks for different content.
    Doc doc = make_doc(5000 + static_cast<uint64_t>(seed));
    ASSERT_TRUE(doc.apply_update_v1(unb64(session["partial"].get<std::string>())).has_value());
    std::vector<Bytes> emitted;
    // Together with registering the observer after the snapshot, this keeps emitted down to the 30
    // local edits; the yjs updates applied later stay out.
    bool local = true;
    doc.observe_update_v1([&](std::span<const uint8_t> u, const Doc&) {
      if (local) emitted.emplace_back(u.begin(), u.end());
    });
    Editor editor(static_cast<uint32_t>(seed) * 31u);
    for (int s = 0; s < 30; ++s) editor.edit(doc);
    local = false;
    std::mt19937 rng(static_cast<uint32_t>(seed));
    // All of the session's updates, so those the snapshot already covers arrive a second time and
    // must have no effect.
    std::vector<Bytes> rest = updates;
    std::shuffle(rest.begin(), rest.end(), rng);
    for (const auto& u : rest) ASSERT_TRUE(doc.apply_update_v1(u).has_value());
    EXPECT_FALSE(doc.has_pending());
    const json want = normalize_view(view_of(doc));
    const json want_sv = sv_json(doc.state_vector());

    // yjs gets them in causal order: given ycrdt's edits before the structs they build on, yjs
    // itself may read formats differently (see the local-edits test).
    std::vector<Bytes> in_order = updates;
    in_order.insert(in_order.end(), emitted.begin(), emitted.end());
    requests.push_back(std::move(in_order));
    requests.push_back({doc.encode_state_as_update_v1()});
    for (int n = 0; n < 2; ++n) expected.push_back(json{{"view", want}, {"stateVector", want_sv}});
  }
  const auto got = yjs_read(requests);
  ASSERT_EQ(got.size(), requests.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // For i = 5 this is the full state of entry 2, which is sessions[6], since the loop above took
    // every third one. The number is not a seed.
    SCOPED_TRACE((i % 2 == 0 ? "yjs updates then ycrdt's, session " : "ycrdt's full state, session ") +
                 std::to_string(i / 2));
    EXPECT_TRUE(same_json(normalize_view(got[i]["view"]), expected[i]["view"]));
    EXPECT_EQ(got[i]["stateVector"], expected[i]["stateVector"]);
  }
}

}  // namespace
}  // namespace ycrdt
