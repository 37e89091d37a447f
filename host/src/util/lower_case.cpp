/*
 * Lower-cases UTF-8 text by two routes: pure ASCII is mapped byte by byte, and text with any other
 * byte goes through ICU's root locale.
 */
#include "util/lower_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.hpp"

namespace tavrin_host::utf8 {

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Decoding and re-encoding puts U+FFFD in place of each rejected byte before ICU sees the text.
  std::string valid;
  for (std::size_t pos = 0; pos < text.size();) append(valid, next(text, pos));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tavrin_host::utf8
