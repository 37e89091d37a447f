#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::folder {

// One case file, as folders.json keeps it.
struct Folder {
  std::string id;
  std::string name;   // as received: no trimming, may be empty
  std::string color;  // as received
  std::uint64_t created_at = 0;
  bool archived = false;
  bool is_template = false;

  bool operator==(const Folder&) const = default;
};

using FolderList = std::vector<Folder>;

inline constexpr std::string_view kDefaultName = "Default";
inline constexpr std::string_view kDefaultColor = "#f5d76e";

// The one case file a new office starts with.
Folder default_folder(std::uint64_t created_at);

// Nothing when there is no file, else the list in file order, or an I/O error of the kind invalid
// data or unexpected end of file carrying the reader's description with line and column.
std::expected<std::optional<FolderList>, IoError> parse_folders(std::optional<std::string_view> bytes);

// Stable, by createdAt ascending.
void sort_folders(FolderList& folders);

// One folder at the writer's current level (folders.json's entries); with a compact writer it
// writes the compact form.
void write_folder_pretty(json::Writer& writer, const Folder& folder);
// The compact form of one folder, appended to a reply body.
void write_folder_json(std::string& out, const Folder& folder);
// The whole file form of folders.json: pretty, "[]" for an empty list, no final newline.
std::string folders_pretty(const FolderList& folders);
// The list as one compact array, for replies.
std::string folders_compact(const FolderList& folders);

// Reads, parses and sorts folders.json; a missing file is the empty list. Blocking.
std::expected<FolderList, IoError> read_folders_file(const std::filesystem::path& path);
// Writes the list (already sorted) atomically. Blocking.
std::expected<void, IoError> write_folders_file(const std::filesystem::path& path, const FolderList& folders);

}  // namespace tavrin_host::folder
