/*
 * Turns free text into an office name or a file name. Both decode the trimmed input one scalar
 * value at a time and encode it again, so the limits count characters rather than bytes and
 * ill-formed input comes out as U+FFFD. Control characters are dropped from office names but
 * become underscores in file names.
 */
#include "util/names.hpp"

#include <algorithm>
#include <array>

#include "util/utf8.hpp"

namespace tavrin_host {
namespace {

constexpr std::size_t kOfficeNameMax = 80;
constexpr std::size_t kFileNameMax = 64;

bool is_reserved_in_file_names(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return utf8::is_control(c);
  }
}

// Device names that some file systems refuse as a file's stem.
bool is_device_name(std::string stem) {
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  // Matches com1 to com9 and lpt1 to lpt9; "com0" and "com10" are not device names here.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

std::string normalize_office_name(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  std::string kept;
  kept.reserve(trimmed.size());
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && count < kOfficeNameMax;) {
    const char32_t c = utf8::next(trimmed, pos);
    // Skipped controls do not count towards the limit.
    if (utf8::is_control(c)) continue;
    utf8::append(kept, c);
    ++count;
  }
  // Dropping a control or cutting at the limit can leave white space at an end, hence the second
  // trim.
  std::string name(utf8::trim_white_space(kept));
  if (name.empty()) return "Office";
  return name;
}

std::string safe_file_name(std::string_view title, std::string_view fallback) {
  const std::string_view trimmed = utf8::trim_white_space(title);
  std::string name;
  name.reserve(std::min(kFileNameMax, trimmed.size() / 4));
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && count < kFileNameMax; ++count) {
    const char32_t c = utf8::next(trimmed, pos);
    utf8::append(name, is_reserved_in_file_names(c) ? U'_' : c);
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // A title of only dots and spaces, such as "...", ends up here.
  if (name.empty()) return std::string(fallback);
  if (is_device_name(name.substr(0, name.find('.')))) name.push_back('_');
  return name;
}

}  // namespace tavrin_host
