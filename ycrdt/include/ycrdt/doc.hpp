// Doc: a Yjs document (update format v1).
//
//   ycrdt::Doc doc;                                   // random 53-bit client id, gc on
//   auto text = doc.get_text("text");
//   {
//     auto txn = doc.transact();
//     text.insert(txn, 0, "hello");
//   }                                                 // commits: observers see the update
//   auto bytes = doc.encode_state_as_update_v1();
//   ycrdt::Doc other;
//   if (auto r = other.apply_update_v1(bytes); !r) { /* r.error().text() */ }
//
// A Doc is not thread-safe: callers serialise access. Shared-type handles (MapRef, TextRef, ...)
// are plain pointers into their Doc and stay valid as long as the Doc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ycrdt/any.hpp"
#include "ycrdt/encoding.hpp"

namespace ycrdt {

using ClientId = uint64_t;
using Clock = uint64_t;

struct Id {
  ClientId client = 0;
  Clock clock = 0;
  bool operator==(const Id&) const = default;
};

namespace detail {
struct Branch;
struct DocState;
struct PackedDoc;
}  // namespace detail

class Doc;
class Transaction;

// Client id -> next expected clock (the number of structs known from that client).
class StateVector {
 public:
  Clock get(ClientId client) const;
  void set(ClientId client, Clock clock);
  const std::map<ClientId, Clock>& entries() const { return clocks_; }
  bool empty() const { return clocks_.empty(); }

  std::vector<uint8_t> encode() const;
  static Result<StateVector> decode(std::span<const uint8_t> bytes);

  bool operator==(const StateVector&) const = default;

 private:
  std::map<ClientId, Clock> clocks_;
};

enum class TypeKind : uint8_t {
  Unset,  // a root that has not been read as a particular type yet
  Array,
  Map,
  Text,
  XmlElement,
  XmlFragment,
  XmlText,
  XmlHook,
};

class MapRef;
class ArrayRef;
class TextRef;
class XmlFragmentRef;
class XmlElementRef;
class XmlTextRef;

// Handle to any shared type.
class SharedRef {
 public:
  SharedRef() = default;
  explicit SharedRef(detail::Branch* b) : b_(b) {}

  bool valid() const { return b_ != nullptr; }
  TypeKind kind() const;
  // Id of the item that holds this type; nullopt for a root.
  std::optional<Id> id() const;
  // Name of a root type; empty otherwise.
  const std::string& root_name() const;

  // Typed views. A root of kind Unset takes the asked kind.
  MapRef as_map() const;
  ArrayRef as_array() const;
  TextRef as_text() const;
  XmlFragmentRef as_xml_fragment() const;
  XmlElementRef as_xml_element() const;
  XmlTextRef as_xml_text() const;

  // The JSON form yjs's toJSON gives (XML types give their XML string).
  Any to_json() const;

  detail::Branch* branch() const { return b_; }
  bool operator==(const SharedRef& o) const { return b_ == o.b_; }

 protected:
  detail::Branch* b_ = nullptr;
};

struct SubDoc {
  std::string guid;
  Any options;
};

// A value stored in a shared type: a plain Any, a nested shared type or a sub-document.
using Value = std::variant<Any, SharedRef, SubDoc>;

// JSON form of any value: shared types by their to_json, a sub-document as {"guid": ...}.
Any to_json(const Value& v);

class MapRef : public SharedRef {
 public:
  using SharedRef::SharedRef;

  size_t size() const;
  bool contains(std::string_view key) const;
  std::optional<Value> get(std::string_view key) const;
  // Entries in key order (bytewise).
  std::vector<std::pair<std::string, Value>> entries() const;
  std::vector<std::string> keys() const;

  void set(Transaction& txn, std::string_view key, Any value);
  // Sets a new shared type under key and returns it (node_name for XmlElement).
  SharedRef set_type(Transaction& txn, std::string_view key, TypeKind kind, std::string_view node_name = {});
  void set_binary(Transaction& txn, std::string_view key, std::span<const uint8_t> bytes);
  void set_subdoc(Transaction& txn, std::string_view key, SubDoc doc);
  void remove(Transaction& txn, std::string_view key);
};

class ArrayRef : public SharedRef {
 public:
  using SharedRef::SharedRef;

  size_t size() const;
  std::optional<Value> get(size_t index) const;
  std::vector<Value> values() const;

  // Indexes past the end are clamped to the end.
  void insert(Transaction& txn, size_t index, std::vector<Any> values);
  SharedRef insert_type(Transaction& txn, size_t index, TypeKind kind, std::string_view node_name = {});
  void push(Transaction& txn, Any value);
  void remove(Transaction& txn, size_t index, size_t count);
};

// Formatting attributes of a text run; a Null value removes an attribute when formatting.
using Attributes = Any::Object;

struct DeltaOp {
  Value insert;  // a string Any, an embed Any or a shared type
  Attributes attributes;
};

class TextRef : public SharedRef {
 public:
  using SharedRef::SharedRef;

  // Length in UTF-16 code units.
  size_t length() const;
  std::string to_string() const;
  std::vector<DeltaOp> delta() const;

  // Indexes and lengths count UTF-16 code units; out-of-range values are clamped.
  void insert(Transaction& txn, size_t index, std::string_view utf8, const Attributes& attrs = {});
  void insert_embed(Transaction& txn, size_t index, Any embed, const Attributes& attrs = {});
  void remove(Transaction& txn, size_t index, size_t length);
  void format(Transaction& txn, size_t index, size_t length, const Attributes& attrs);
};

class XmlFragmentRef : public SharedRef {
 public:
  using SharedRef::SharedRef;

  size_t size() const;
  std::vector<SharedRef> children() const;
  // Concatenated XML string of the children.
  std::string to_string() const;

  XmlElementRef insert_element(Transaction& txn, size_t index, std::string_view node_name);
  XmlTextRef insert_text(Transaction& txn, size_t index);
  void remove(Transaction& txn, size_t index, size_t count);
};

class XmlElementRef : public XmlFragmentRef {
 public:
  using XmlFragmentRef::XmlFragmentRef;

  const std::string& node_name() const;
  // Attributes in key order.
  Any::Object attributes() const;
  std::optional<Any> get_attribute(std::string_view key) const;
  // `<name k="v">children</name>` with keys sorted, as yjs writes it.
  std::string to_string() const;

  void set_attribute(Transaction& txn, std::string_view key, Any value);
  void remove_attribute(Transaction& txn, std::string_view key);
};

class XmlTextRef : public TextRef {
 public:
  using TextRef::TextRef;

  // Text with its formats written as nested tags, as yjs's XmlText.toString.
  std::string to_xml_string() const;
  Any::Object attributes() const;
  void set_attribute(Transaction& txn, std::string_view key, Any value);
};

struct DocOptions {
  std::optional<ClientId> client_id;  // random 53-bit id when not given
  bool gc = true;                     // replace deleted content by tombstones
  std::string guid;                   // random when empty
};

// A write transaction. Local edits and remote updates go through one; it commits when it
// goes out of scope (or on commit()). Opening one while another is open joins the open one
// (it commits with the outer). Update observers run after the commit and may open new ones.
// Edits through a transaction of another document are ignored.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept : doc_(o.doc_), owner_(o.owner_) { o.doc_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { commit(); }

  Doc& doc() { return *doc_; }
  // False once committed; edits through a committed transaction are ignored.
  bool active() const { return doc_ != nullptr; }
  // Applies a remote update inside this transaction. On error nothing of it was applied.
  Result<void> apply_update_v1(std::span<const uint8_t> update);
  void commit();

  // Engine internals, for the shared-type handles.
  detail::DocState& state();

 private:
  friend class Doc;
  Transaction(Doc* doc, bool owner) : doc_(doc), owner_(owner) {}
  Doc* doc_;
  bool owner_;
};

using ObserverId = uint64_t;
// Receives the v1 update of a committed transaction; the document reads as after the change.
// Observers must not throw (they run from the transaction's destructor).
using UpdateObserver = std::function<void(std::span<const uint8_t> update, const Doc& doc)>;

class Doc {
 public:
  explicit Doc(DocOptions options = {});
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  ClientId client_id() const;
  std::string guid() const;
  bool gc_enabled() const;

  Transaction transact();
  // Applies one update in its own transaction.
  Result<void> apply_update_v1(std::span<const uint8_t> update);

  StateVector state_vector() const;
  std::vector<uint8_t> encode_state_vector() const { return state_vector().encode(); }
  // Every struct the peer with state vector `sv` lacks, pending structs included, and the whole
  // delete set (pending deletes included), as yjs writes it: `00 00` for a peer that lacks
  // nothing of a document without deletions. The empty vector gives the full state.
  std::vector<uint8_t> encode_state_as_update_v1(const StateVector& sv = {}) const;
  Result<std::vector<uint8_t>> encode_state_as_update_v1(std::span<const uint8_t> encoded_sv) const;

  // Structs or deletes waiting for missing dependencies.
  bool has_pending() const;
  // No pending structs or deletes, and every client's structs run contiguously from clock 0.
  bool is_complete() const;

  // Root types by name; created on first access, typed by the first typed access.
  MapRef get_map(std::string_view name);
  ArrayRef get_array(std::string_view name);
  TextRef get_text(std::string_view name);
  XmlFragmentRef get_xml_fragment(std::string_view name);
  XmlElementRef get_xml_element(std::string_view name);
  XmlTextRef get_xml_text(std::string_view name);
  // A root without creating it.
  std::optional<SharedRef> find_root(std::string_view name) const;
  std::vector<std::string> root_names() const;

  // Observers run in the order added. One may add or remove observers, itself included, while it
  // runs: an observer added then runs from the next commit on, one removed then (by an earlier
  // observer of the same commit) no more. A commit inside an observer skips that observer.
  ObserverId observe_update_v1(UpdateObserver observer);
  void unobserve_update_v1(ObserverId id);

  // Packing keeps a document at rest as its encoded state, a fraction of the memory of its
  // structs. pack() frees the structs, and with them every handle into the document. While packed:
  // - state_vector, encode_state_as_update_v1, has_pending and is_complete answer from the packed
  //   state and change nothing, so callers that may read side by side still can;
  // - apply_update_v1 of an update that adds nothing keeps it packed;
  // - any other change (transact, a root's typed access, an update that adds something) unpacks
  //   it first, silently: observers see no update, and the client id stays;
  // - find_root and root_names see no roots: unpack() first to read through handles.
  // pack() refuses (false) inside a transaction, with pending structs or deletes, and when the
  // encoded state does not decode to the same state vector.
  bool pack();
  void unpack();
  bool packed() const;

 private:
  friend class Transaction;
  // One of the two is set: the store of an unpacked document, or a packed one, which keeps only
  // its identity, observers and encoded state.
  std::unique_ptr<detail::DocState> s_;
  std::unique_ptr<detail::PackedDoc> p_;
};

}  // namespace ycrdt
