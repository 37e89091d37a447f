#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ycrdt/doc.hpp>

namespace tavrin_host::portraits {

// The record of one photograph of the index.
struct Portrait {
  std::optional<std::string> card;          // the card that named it last
  std::optional<std::uint64_t> unnamed_since;  // since when no card names it
  friend bool operator==(const Portrait&, const Portrait&) = default;
};

// Photo id -> record, ordered bytewise.
using Records = std::map<std::string, Portrait>;

// One index card as the photograph bookkeeping sees it.
struct CardRef {
  std::string id;
  std::optional<std::string> photo;
  std::uint64_t created_at = 0;
};

// The files of one photograph and the earliest modification time among them.
struct PhotoFiles {
  std::vector<std::filesystem::path> paths;
  std::uint64_t earliest = 0;
};
using PhotoListing = std::map<std::string, PhotoFiles>;

// The index room's photograph records, behind the portraits lock.
struct PortraitMap {
  std::filesystem::path office_dir;
  std::mutex mutex;
  Records records;
};

inline constexpr std::uint64_t kUnnamedLimitMs = 2'592'000'000;  // 30 days

// The photo id a photoPath or a file name names: 10 characters of [a-z0-9] before the first
// ".", after the last "/", before any "?" or "#".
std::optional<std::string> photo_id_of(std::string_view text);

// The stored form: one compact JSON object, records in id order.
std::string portraits_json(const Records& records);
std::expected<Records, std::string> parse_portraits(std::string_view json);

// Every card with a photo names it: card = the card, unnamedSince = none.
void name_from_cards(Records& records, const std::vector<CardRef>& cards);

// True when a record names a card that is not among `cards`.
bool names_missing_card(const Records& records, const std::vector<CardRef>& cards);

// A card's millisecond field: integers as they are (0 when negative), positive floats truncated
// (saturating), everything else 0.
std::uint64_t read_millis_field(const ycrdt::MapRef& card, std::string_view key);
std::uint64_t read_millis_field(const ycrdt::Any::Object& card, std::string_view key);

// One entry of the index's "cards" map; a value that is not a map has no photo and createdAt 0.
CardRef card_ref_of(const std::string& key, const ycrdt::Value& value);

// Every card of the index document, in the map's order; none without a "cards" root.
std::vector<CardRef> read_index_cards(const ycrdt::Doc& doc);

// The index room's photograph records: the stored form (none, or unreadable after a warning,
// gives empty records), then named from the document's cards. Never blocks on disk.
std::unique_ptr<PortraitMap> read_portraits(const std::filesystem::path& office_dir,
                                            const std::optional<std::string>& stored, const ycrdt::Doc& doc);

// No pending structs or deletes, and every client's history runs unbroken from clock 0 in the
// encoded whole state `state`.
bool is_document_complete(const ycrdt::Doc& doc, std::span<const std::uint8_t> state);

// The regular files of the index's media folders by photo id; none (after a warning) when a
// folder that exists cannot be read. Blocking.
std::optional<PhotoListing> list_index_photographs(const std::filesystem::path& office_dir);

// Applies the 30-day rule to the records and returns the photo ids to delete, in id order.
std::vector<std::string> plan_photograph_sweep(Records& records, const std::vector<CardRef>& cards, bool complete,
                                               const PhotoListing& listing, std::uint64_t now);

// Removes the files of each planned photograph whose record is still unnamed; run only after
// the snapshot that stored the records has committed. Blocking; holds the portraits lock.
void delete_unnamed_photographs(PortraitMap& map, const std::vector<std::pair<std::string, PhotoFiles>>& planned);

}  // namespace tavrin_host::portraits
