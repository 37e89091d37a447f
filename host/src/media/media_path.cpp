/*
 * Splits a serving path into folder id, kind and media id, and accepts it only when all three
 * parse.
 */
#include "media/media_path.hpp"

#include "media/naming.hpp"

namespace tavrin_host::media {

std::optional<MediaRef> parse_media_path(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  constexpr std::string_view kPrefix = "/media/folders/";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());

  // Cuts off the text before the next slash and moves past it, so the two calls below must keep
  // their order.
  auto segment = [&text]() -> std::optional<std::string_view> {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, slash);
    text.remove_prefix(slash + 1);
    return part;
  };
  const auto folder = segment();
  const auto kind_text = segment();
  if (!folder || !kind_text) return std::nullopt;
  auto folder_id = parse_media_id(*folder);
  auto kind = parse_media_kind(*kind_text);
  // After two cuts the rest is the media id; a further slash stays in it and fails the id's
  // alphabet.
  auto media_id = parse_media_id(text);
  if (!folder_id || !kind || !media_id) return std::nullopt;
  return MediaRef{std::move(*folder_id), *kind, std::move(*media_id)};
}

}  // namespace tavrin_host::media
