/*
 * Tracks which card names each photograph of the index and since when none does, and deletes the
 * files that stay unnamed. read_portraits builds the records from their stored JSON, then corrects
 * them from the cards in the document. A sweep runs in steps: list_index_photographs finds the
 * files, plan_photograph_sweep updates the records and returns ids, and delete_unnamed_photographs
 * removes files once those records are stored. Naming a photograph clears its unnamed time, and
 * the deletion step checks that time again under the map's mutex. Files and photo paths meet
 * through photo_id_of, which reduces both to the same id.
 */
#include "rooms/portraits.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "util/log.hpp"

namespace tavrin_host::portraits {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tavrin_host::portraits";

bool is_photo_id(std::string_view s) {
  return s.size() == 10 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

bool is_utf8(std::string_view s) {
  // Photo ids are ASCII; a name that is not UTF-8 is skipped before it is looked at.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 matches no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Checking the length here keeps the loop below from reading past the end of a cut-off
    // sequence.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::uint64_t mtime_millis(const struct stat& st) {
  // A time before 1970 becomes 0, since the unsigned cast would turn it into a huge one. Otherwise
  // 5 s and 250,000,000 ns give 5250.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// SAX reader of the stored form: refuses repeated members and values of another type.
class RecordsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled one record at a time as each record's object closes, so after a failed parse it may
  // hold only part of the list.
  Records records;
  std::string error;

  bool null() override { return value(Value::Null); }
  bool boolean(bool) override { return value(Value::Other); }
  bool number_integer(number_integer_t v) override { return v < 0 ? value(Value::Other) : number(static_cast<std::uint64_t>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t, const string_t&) override { return value(Value::Other); }
  bool string(string_t& v) override {
    text_ = v;
    return value(Value::String);
  }
  bool binary(binary_t&) override { return value(Value::Other); }
  // depth_ is 1 inside the list and 2 inside a record. A third level is reached only by an object
  // given for "card" or "unnamedSince", because objects under other members are skipped first.
  bool start_object(std::size_t) override {
    if (entering_skipped()) return true;
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 2) {
      current_ = Portrait{};
      seen_.clear();
      return true;
    }
    return fail("a record value is an object");
  }
  bool end_object() override {
    // Closing a skipped object lowers only skip_; depth_ never counted it.
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Cannot overwrite an earlier record, because key() has already refused a repeated id.
    if (depth_ == 2) records[id_] = current_;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (entering_skipped()) return true;
    if (depth_ == 0) return fail("the list is not an object");
    return fail("a value is an array");
  }
  bool end_array() override {
    if (skip_ > 0) --skip_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys inside a skipped value are not checked for repeats.
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      if (records.contains(k)) return fail("a record is repeated");
      id_ = k;
    } else {
      // This covers passed-over members too: a record that repeats an unknown member is refused as
      // well.
      if (!seen_.insert(k).second) return fail(std::string("a record repeats ") + k);
      member_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override { return fail(e.what()); }

 private:
  enum class Value { Null, String, Unsigned, Other };

  bool number(std::uint64_t v) {
    number_ = v;
    return value(Value::Unsigned);
  }
  // Values of members other than "card" and "unnamedSince" are passed over, however nested.
  bool entering_skipped() {
    // Once skipping has begun, each nested object or array adds one and its end takes one away.
    // For an unknown member holding [{"a":1}], skip_ goes 1, 2, 1, 0 while depth_ stays 2.
    if (skip_ > 0 || (depth_ == 2 && member_ != "card" && member_ != "unnamedSince")) {
      ++skip_;
      return true;
    }
    return false;
  }
  // Scalars of all kinds end up here, after their handler has put the content in text_ or number_.
  // A scalar for an unknown member matches neither name and is accepted unread.
  bool value(Value kind) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return fail("the list is not an object");
    if (depth_ == 1) return fail("a record is not an object");
    if (member_ == "card") {
      if (kind == Value::Null) current_.card.reset();
      else if (kind == Value::String) current_.card = text_;
      else return fail("card is not a text");
    } else if (member_ == "unnamedSince") {
      if (kind == Value::Null) current_.unnamed_since.reset();
      else if (kind == Value::Unsigned) current_.unnamed_since = number_;
      else return fail("unnamedSince is not a time");
    }
    return true;
  }
  // Keeps the first reason and returns false, which makes the parser stop.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  int depth_ = 0;
  int skip_ = 0;
  std::string id_;
  std::string member_;
  std::string text_;
  std::uint64_t number_ = 0;
  Portrait current_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// The query or fragment goes first, so a "/" inside it is not taken for a folder separator.
// "/images/ab12cd34ef.jpg?v=a/b" becomes "/images/ab12cd34ef.jpg", then "ab12cd34ef.jpg", then
// "ab12cd34ef". Files that differ only after the first "." share one id.
std::optional<std::string> photo_id_of(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
  text = text.substr(0, text.find('.'));
  if (!is_photo_id(text)) return std::nullopt;
  return std::string(text);
}

std::string portraits_json(const Records& records) {
  // ordered_json keeps insertion order, so the output follows the order of the records map.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, p] : records) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // An empty field is written as null, which parse_portraits reads back as empty.
    record["card"] = p.card ? nlohmann::ordered_json(*p.card) : nlohmann::ordered_json(nullptr);
    record["unnamedSince"] = p.unnamed_since ? nlohmann::ordered_json(*p.unnamed_since) : nlohmann::ordered_json(nullptr);
    out[id] = std::move(record);
  }
  return out.dump();
}

std::expected<Records, std::string> parse_portraits(std::string_view json) {
  RecordsReader reader;
  const bool ok = nlohmann::json::sax_parse(json, &reader);
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("not a list of photographs") : reader.error);
  return std::move(reader.records);
}

void name_from_cards(Records& records, const std::vector<CardRef>& cards) {
  for (const CardRef& card : cards) {
    if (!card.photo) continue;
    // Creates the record when there is none. When two cards share a photograph, the later one in
    // `cards` is kept.
    Portrait& p = records[*card.photo];
    p.card = card.id;
    p.unnamed_since.reset();
  }
}

bool names_missing_card(const Records& records, const std::vector<CardRef>& cards) {
  std::unordered_set<std::string_view> ids;
  for (const CardRef& card : cards) ids.insert(card.id);
  return std::any_of(records.begin(), records.end(),
                     [&](const auto& entry) { return entry.second.card && !ids.contains(*entry.second.card); });
}

std::optional<PhotoListing> list_index_photographs(const fs::path& office_dir) {
  PhotoListing listing;
  for (const char* kind : {"images", "videos", "files"}) {
    const fs::path folder = office_dir / "index" / "media" / kind;
    std::error_code ec;
    // Looks at the link itself, so a dangling symlink counts as existing and fails the listing
    // instead of passing as an absent folder.
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    fs::directory_iterator it(folder, ec);
    // One failure drops the whole listing. A partial one would make existing files look gone, and
    // plan_photograph_sweep erases records that have neither a card nor a file.
    const auto failed = [&](const std::error_code& e) {
      log::warn(kTarget, "Cannot list the index's photographs: {}", e.message());
      return std::nullopt;
    };
    if (ec) return failed(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return failed(ec);
      const std::string name = it->path().filename().string();
      if (!is_utf8(name)) continue;
      const auto id = photo_id_of(name);
      if (!id) continue;
      struct stat st {};
      // lstat does not follow links, so a symlink is not a regular file and never enters the
      // listing.
      if (::lstat(it->path().c_str(), &st) != 0) return failed(std::error_code(errno, std::generic_category()));
      if (!S_ISREG(st.st_mode)) continue;
      const std::uint64_t mtime = mtime_millis(st);
      auto [entry, created] = listing.try_emplace(*id);
      entry->second.paths.push_back(it->path());
      // The first file sets the time, as a minimum against the initial 0 would stay 0. Files at
      // 2000 and then 1500 give 1500.
      entry->second.earliest = created ? mtime : std::min(entry->second.earliest, mtime);
    }
    // A failed increment leaves the end iterator, so the loop finishes without another pass and
    // the error has to be caught here.
    if (ec) return failed(ec);
  }
  return listing;
}

std::vector<std::string> plan_photograph_sweep(Records& records, const std::vector<CardRef>& cards, bool complete,
                                               const PhotoListing& listing, std::uint64_t now) {
  name_from_cards(records, cards);
  std::unordered_set<std::string> named;
  std::unordered_set<std::string> card_ids;
  for (const CardRef& card : cards) {
    card_ids.insert(card.id);
    if (card.photo) named.insert(*card.photo);
  }
  // From here on every record without a naming card has a file in the listing, so each planned id
  // has files to delete.
  std::erase_if(records, [&](const auto& entry) { return !named.contains(entry.first) && !listing.contains(entry.first); });

  if (complete) {
    std::optional<std::uint64_t> earliest_card;
    for (const CardRef& card : cards) {
      // 0 stands for a missing or unusable time and must not become the minimum, or nearly every
      // file would count as newer than the first card.
      if (card.created_at > 0) earliest_card = std::min(earliest_card.value_or(card.created_at), card.created_at);
    }
    if (earliest_card) {
      for (const auto& [id, files] : listing) {
        // Only files newer than the earliest card get a record. With that card at 1000, a file at
        // 1001 is taken on, while one at 1000 gets no record and so is never planned.
        if (files.earliest > *earliest_card && !records.contains(id)) records.emplace(id, Portrait{});
      }
    }
  }

  std::vector<std::string> planned;
  std::size_t newly_unnamed = 0;
  for (auto& [id, p] : records) {
    if (named.contains(id)) continue;
    // True when the record's last card is no longer in the document; such a photograph is planned
    // at once. A record without a card, or whose card now shows something else, has to wait out
    // the limit.
    const bool card_deleted = p.card && !card_ids.contains(*p.card);
    // An incomplete document may lack the card that names this photograph, so the waiting time
    // neither starts nor runs out.
    if (!card_deleted && !complete) continue;
    // The stamp is set once and kept, so the age builds up over later sweeps only if the records
    // are stored in between.
    if (!p.unnamed_since) p.unnamed_since = now;
    // Gives 0 when the clock went back: with a stamp of 1000 and now at 900, the subtraction would
    // wrap and the photograph would look very old.
    const std::uint64_t age = now > *p.unnamed_since ? now - *p.unnamed_since : 0;
    if (card_deleted || age >= kUnnamedLimitMs) {
      planned.push_back(id);
    } else if (*p.unnamed_since == now) {
      // A stamp equal to now was set in this sweep, so later sweeps do not announce the same
      // photograph again.
      ++newly_unnamed;
    }
  }
  if (newly_unnamed > 0) {
    log::info(kTarget,
              "The index has {} more photograph(s) that no card names. The host deletes each one in 30 days unless a "
              "card names it first.",
              newly_unnamed);
  }
  return planned;
}

void delete_unnamed_photographs(PortraitMap& map, const std::vector<std::pair<std::string, PhotoFiles>>& planned) {
  // Held during the file removals too, so no other holder of the mutex can name a photograph
  // between the check and its deletion.
  std::lock_guard lock(map.mutex);
  for (const auto& [id, files] : planned) {
    const auto it = map.records.find(id);
    // name_from_cards clears the unnamed time, so a photograph named since the plan was made is
    // left alone.
    if (it == map.records.end() || !it->second.unnamed_since) continue;
    bool removed_all = true;
    for (const fs::path& path : files.paths) {
      std::error_code ec;
      // remove returns false without an error for a file that is already gone. That counts as
      // removed, so a retry after a partial deletion can finish.
      if (!fs::remove(path, ec) && ec) {
        log::warn(kTarget, "Cannot delete the photograph {} from the index: {}", id, ec.message());
        removed_all = false;
        break;
      }
    }
    // The record stays with its unnamed time, so a later sweep can plan the remaining files again.
    if (!removed_all) continue;
    log::info(kTarget, "Deleted the photograph {} from the index: no card names it.", id);
    map.records.erase(it);
  }
}

}  // namespace tavrin_host::portraits

namespace tavrin_host::portraits {
namespace {

std::uint64_t millis_of(const ycrdt::Any& v) {
  using Kind = ycrdt::Any::Kind;
  const auto from_float = [](double d) -> std::uint64_t {
    if (!(d > 0)) return 0;  // also NaN
    // As a double this constant rounds to 2^64, so each value that passes the test fits the cast
    // below; infinity saturates here.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  };
  switch (v.kind()) {
    case Kind::Integer: return v.as_integer() < 0 ? 0 : static_cast<std::uint64_t>(v.as_integer());
    case Kind::BigInt: return v.as_bigint() < 0 ? 0 : static_cast<std::uint64_t>(v.as_bigint());
    case Kind::Float64: return from_float(v.as_float64());
    case Kind::Float32: return from_float(v.as_float32());
    default: return 0;
  }
}

std::optional<std::string> photo_of(const ycrdt::Any* path) {
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return photo_id_of(path->as_string());
}

// A field may hold a shared type instead of a plain value. It is converted to its JSON form so
// that callers handle only one kind.
std::optional<ycrdt::Any> plain_value(const std::optional<ycrdt::Value>& value) {
  if (!value) return std::nullopt;
  if (const auto* any = std::get_if<ycrdt::Any>(&*value)) return *any;
  return ycrdt::to_json(*value);
}

}  // namespace

std::uint64_t read_millis_field(const ycrdt::MapRef& card, std::string_view key) {
  const auto v = plain_value(card.get(key));
  return v ? millis_of(*v) : 0;
}

std::uint64_t read_millis_field(const ycrdt::Any::Object& card, std::string_view key) {
  for (const auto& [k, v] : card) {
    if (k == key) return millis_of(v);
  }
  return 0;
}

CardRef card_ref_of(const std::string& key, const ycrdt::Value& value) {
  // The id is returned even when the value is malformed. The card then still counts as present,
  // and a photograph it last named is not treated as belonging to a deleted card.
  CardRef ref{key, std::nullopt, 0};
  if (const auto* shared = std::get_if<ycrdt::SharedRef>(&value)) {
    if (shared->kind() != ycrdt::TypeKind::Map) return ref;
    const ycrdt::MapRef card = shared->as_map();
    const auto path = plain_value(card.get("photoPath"));
    ref.photo = photo_of(path ? &*path : nullptr);
    ref.created_at = read_millis_field(card, "createdAt");
  } else if (const auto* any = std::get_if<ycrdt::Any>(&value); any != nullptr && any->is_object()) {
    ref.photo = photo_of(any->find("photoPath"));
    ref.created_at = read_millis_field(any->as_object(), "createdAt");
  }
  return ref;
}

std::vector<CardRef> read_index_cards(const ycrdt::Doc& doc) {
  std::vector<CardRef> cards;
  const auto root = doc.find_root("cards");
  // A root read from an update has no type until it is first used as one.
  if (!root || (root->kind() != ycrdt::TypeKind::Map && root->kind() != ycrdt::TypeKind::Unset)) return cards;
  const ycrdt::MapRef map = root->as_map();
  for (const auto& [key, value] : map.entries()) cards.push_back(card_ref_of(key, value));
  return cards;
}

std::unique_ptr<PortraitMap> read_portraits(const std::filesystem::path& office_dir,
                                            const std::optional<std::string>& stored, const ycrdt::Doc& doc) {
  auto map = std::make_unique<PortraitMap>();
  map->office_dir = office_dir;
  if (stored) {
    if (auto records = parse_portraits(*stored)) {
      map->records = std::move(*records);
    } else {
      // The records then start empty and only photographs named by cards come back below. The
      // others lose their unnamed time, so a later sweep that takes them on starts their wait
      // afresh.
      log::warn(kTarget, "Cannot read the photographs' list: {}", records.error());
    }
  }
  const std::vector<CardRef> cards = read_index_cards(doc);
  std::lock_guard lock(map->mutex);
  name_from_cards(map->records, cards);
  return map;
}

bool is_document_complete(const ycrdt::Doc& doc, std::span<const std::uint8_t> state) {
  // The cheap test comes first, since the replay below decodes the whole state again.
  if (doc.has_pending()) return false;
  // Replaying the state into a fresh document shows every gap and skip as pending structs.
  ycrdt::Doc replay(ycrdt::DocOptions{.client_id = 1, .gc = doc.gc_enabled(), .guid = "complete"});
  if (!replay.apply_update_v1(state)) return false;
  return replay.is_complete();
}

}  // namespace tavrin_host::portraits
