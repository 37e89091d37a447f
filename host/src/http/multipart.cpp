/*
 * Splits a multipart/form-data body into parts while it arrives, without holding it whole.
 * MultipartParser is a state machine over a buffer: feed adds bytes, next returns one event or
 * asks for more, and finish says that nothing will follow. MultipartReader drives it from the
 * request body: open takes the boundary from the content type, next_part moves to the following
 * part and next_chunk hands out its data. Data is returned as a view into the parser's buffer, so
 * it must be used before the reader is called again.
 */
#include "http/multipart.hpp"

#include <cctype>
#include <vector>

#include "http/percent.hpp"
#include "util/ascii.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::size_t kMaxBoundary = 70;
constexpr std::size_t kMaxPadding = 256;

bool is_token_char(char c) {
  // std::isalnum is undefined for negative values, hence the cast of a possibly signed char.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "; key=value; key="quoted"" after the leading value: lower-cased keys, unquoted values.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  // For form-data; name="a;b"; filename=c.txt the passes give (name, a;b) and (filename, c.txt):
  // the text up to the first ";" is dropped, and a ";" inside quotes belongs to the value.
  while (true) {
    auto semi = s.find(';');
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
    s = ascii::trim_blanks(s);
    auto eq = s.find('=');
    if (eq == std::string_view::npos) break;
    std::string key = ascii::to_lower(ascii::trim_blanks(s.substr(0, eq)));
    s = ascii::trim_blanks(s.substr(eq + 1));
    std::string value;
    if (!s.empty() && s.front() == '"') {
      std::size_t i = 1;
      for (; i < s.size() && s[i] != '"'; ++i) {
        // Only \" and \\ are escapes: other backslashes (Windows paths) stay.
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
        value += s[i];
      }
      // i stands on the closing quote, so i + 1 steps past it; the minimum covers a value whose
      // quote is never closed.
      s.remove_prefix(std::min(i + 1, s.size()));
    } else {
      auto end = s.find(';');
      value = std::string(ascii::trim_blanks(s.substr(0, end)));
      s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// RFC 8187 ext-value: charset'language'percent-encoded.
std::optional<std::string> ext_value(std::string_view v) {
  auto first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = ascii::to_lower(v.substr(0, first));
  // Returning none for another charset leaves the plain filename parameter in force. The language
  // tag between the quotes is ignored.
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return percent_decode(v.substr(second + 1));
}

PartHeaders parse_part_headers(std::string_view block) {
  PartHeaders part;
  while (!block.empty()) {
    auto eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    auto colon = line.find(':');
    // A line without a colon is skipped and does not fail the part.
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii::to_lower(ascii::trim_blanks(line.substr(0, colon)));
    const std::string_view value = ascii::trim_blanks(line.substr(colon + 1));
    if (name == "content-type") {
      part.content_type = std::string(value);
    } else if (name == "content-disposition") {
      std::optional<std::string> star;
      for (auto& [key, v] : parameters(value)) {
        if (key == "name") part.name = v;
        if (key == "filename") part.filename = v;
        if (key == "filename*") star = ext_value(v);
      }
      // Applied after the loop so that filename* wins over filename in whichever order the two
      // appear.
      if (star) part.filename = std::move(star);
    }
  }
  return part;
}

}  // namespace

// Lower-cases only the type itself and keeps the parameters as written, since their values may
// depend on case: "Image/PNG ; Name=A" becomes "image/png; Name=A". None when either side of the
// slash is empty, a character is not allowed, or there is a second slash.
std::optional<std::string> normalized_media_type(std::string_view content_type) {
  std::string_view s = ascii::trim_blanks(content_type);
  auto semi = s.find(';');
  std::string_view essence = ascii::trim_blanks(s.substr(0, semi));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  for (char c : essence) {
    if (c != '/' && !is_token_char(c)) return std::nullopt;
  }
  if (essence.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  std::string out = ascii::to_lower(essence);
  if (semi != std::string_view::npos) out += s.substr(semi);
  return out;
}

std::expected<std::string, std::string> multipart_boundary(std::optional<std::string_view> content_type) {
  if (!content_type) return std::unexpected("Invalid `boundary` for `multipart/form-data` request");
  auto semi = content_type->find(';');
  if (ascii::to_lower(ascii::trim_blanks(content_type->substr(0, semi))) != "multipart/form-data") {
    return std::unexpected("Invalid `boundary` for `multipart/form-data` request");
  }
  for (auto& [key, value] : parameters(*content_type)) {
    if (key != "boundary") continue;
    // An empty or overlong boundary ends the search, so a second boundary parameter is not tried.
    if (value.empty() || value.size() > kMaxBoundary) break;
    return value;
  }
  return std::unexpected("Invalid `boundary` for `multipart/form-data` request");
}

// The line break before a boundary is part of the delimiter, which keeps it out of the data of the
// part it ends.
MultipartParser::MultipartParser(std::string_view boundary) : delimiter_("\r\n--") {
  delimiter_ += boundary;
  // The first delimiter may open the body without a line break before it.
  buffer_ = "\r\n";
}

// Dropping the consumed bytes moves the buffer's contents, so views from earlier Data events are
// invalid after this call.
void MultipartParser::feed(std::string_view piece) {
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(piece);
}

void MultipartParser::finish() { finished_ = true; }

// The failed state is final: the specific text is given once, and later calls to next report a
// general one.
MultipartParser::Event MultipartParser::fail(std::string text) {
  state_ = State::Failed;
  Event event;
  event.kind = Event::Kind::Error;
  event.error = std::move(text);
  return event;
}

// Takes at most one event from the buffer and changes only pos_ and state_, so view stays valid
// throughout. Steps that yield no event loop on to the next state.
MultipartParser::Event MultipartParser::next() {
  const std::string_view view(buffer_);
  const auto need_more = [this]() -> Event {
    if (finished_) return fail("the body ended before the closing boundary");
    return Event{};
  };
  while (true) {
    switch (state_) {
      case State::Failed:
        return fail("the multipart body is malformed");
      case State::Done:
        return Event{Event::Kind::End, {}, {}, {}};
      case State::Preamble: {
        auto found = view.find(delimiter_, pos_);
        if (found == std::string_view::npos) {
          // The end of the buffer may hold the start of a delimiter split between two pieces. With
          // the 7-byte delimiter "\r\n--abc" the last 6 bytes are kept and the rest is skipped.
          if (available() >= delimiter_.size()) pos_ = buffer_.size() - (delimiter_.size() - 1);
          if (finished_) return fail("no boundary in the multipart body");
          return Event{};
        }
        pos_ = found + delimiter_.size();
        state_ = State::AfterDelimiter;
        continue;
      }
      case State::AfterDelimiter: {
        if (available() < 2) return need_more();
        // "--" after the delimiter closes the body; whatever follows is discarded.
        if (view.substr(pos_, 2) == "--") {
          state_ = State::Done;
          pos_ = buffer_.size();
          continue;
        }
        std::size_t i = pos_;
        while (i < buffer_.size() && (buffer_[i] == ' ' || buffer_[i] == '\t')) ++i;
        // Tested before asking for more, so that a long run of blanks cannot keep the buffer
        // growing.
        if (i - pos_ > kMaxPadding) return fail("a boundary line is malformed");
        if (buffer_.size() - i < 2) return need_more();
        if (view.substr(i, 2) != "\r\n") return fail("a boundary line is malformed");
        pos_ = i + 2;
        state_ = State::Headers;
        continue;
      }
      case State::Headers: {
        std::string_view block;
        if (available() < 2) return need_more();
        // A part without headers has its blank line right here. It needs its own case, because the
        // search below wants two line breaks in a row and would run on into the data.
        if (view.substr(pos_, 2) == "\r\n") {
          pos_ += 2;
        } else {
          auto end = view.find("\r\n\r\n", pos_);
          if (end == std::string_view::npos) {
            if (available() > kMaxHeaderBlock) return fail("the headers of a part are too large");
            return need_more();
          }
          // The limit is tested again because one piece can bring an oversized block together with
          // its end.
          if (end - pos_ > kMaxHeaderBlock) return fail("the headers of a part are too large");
          block = view.substr(pos_, end - pos_);
          pos_ = end + 4;
        }
        state_ = State::Body;
        Event event;
        event.kind = Event::Kind::Part;
        event.part = parse_part_headers(block);
        return event;
      }
      case State::Body: {
        auto found = view.find(delimiter_, pos_);
        // The part ends here, either because it is empty or because the previous call returned the
        // data in front of this delimiter.
        if (found == pos_) {
          pos_ += delimiter_.size();
          state_ = State::AfterDelimiter;
          return Event{Event::Kind::PartEnd, {}, {}, {}};
        }
        std::size_t end = found;
        if (found == std::string_view::npos) {
          // Without a delimiter in sight, all but its length minus one is handed out: with a
          // 7-byte delimiter and 100 bytes available, 94 go out and 6 wait. With fewer than 7
          // available nothing goes out yet.
          end = available() >= delimiter_.size() ? buffer_.size() - (delimiter_.size() - 1) : pos_;
        }
        if (end == pos_) return need_more();
        Event event;
        event.kind = Event::Kind::Data;
        event.data = view.substr(pos_, end - pos_);
        pos_ = end;
        return event;
      }
    }
  }
}

// request.body must be set, and it must outlive the reader, which goes on pulling from it.
std::expected<MultipartReader, Response> MultipartReader::open(Request& request) {
  auto boundary = multipart_boundary(request.header(http::field::content_type));
  if (!boundary) return std::unexpected(plain_text(http::status::bad_request, boundary.error()));
  return MultipartReader(*request.body, *boundary);
}

// Feeds the parser until it has a real event. The loop ends even when the body stops short,
// because after finish the parser reports an error where it would have asked for more.
net::awaitable<std::expected<MultipartParser::Event, MultipartError>> MultipartReader::pull() {
  while (true) {
    auto event = parser_.next();
    if (event.kind == MultipartParser::Event::Kind::Error) {
      ended_ = true;
      co_return std::unexpected(MultipartError{MultipartError::Kind::Malformed, std::move(event.error)});
    }
    if (event.kind != MultipartParser::Event::Kind::NeedMore) co_return event;
    auto piece = co_await body_->next_chunk();
    if (!piece) {
      ended_ = true;
      const auto kind = piece.error().kind == BodyError::Kind::TooLarge ? MultipartError::Kind::TooLarge
                                                                         : MultipartError::Kind::Broken;
      co_return std::unexpected(MultipartError{kind, std::move(piece.error().text)});
    }
    if (piece->empty()) {
      parser_.finish();
    } else {
      parser_.feed(*piece);
    }
  }
}

// Whatever is left of the current part is read and dropped, so a caller may move on without
// draining it. After the end or an error it returns none and leaves the body alone.
net::awaitable<std::expected<std::optional<PartHeaders>, MultipartError>> MultipartReader::next_part() {
  if (ended_) co_return std::optional<PartHeaders>{};
  while (true) {
    auto event = co_await pull();
    if (!event) co_return std::unexpected(std::move(event.error()));
    switch (event->kind) {
      case MultipartParser::Event::Kind::Part:
        in_part_ = true;
        co_return std::optional<PartHeaders>(std::move(event->part));
      case MultipartParser::Event::Kind::End:
        ended_ = true;
        co_return std::optional<PartHeaders>{};
      default:
        in_part_ = false;  // skipping data of the part before
        continue;
    }
  }
}

// An empty view means the end of the part. This is unambiguous because the parser emits no empty
// Data event, and further calls stay empty until next_part opens another part.
net::awaitable<std::expected<std::string_view, MultipartError>> MultipartReader::next_chunk() {
  if (!in_part_) co_return std::string_view{};
  auto event = co_await pull();
  if (!event) co_return std::unexpected(std::move(event.error()));
  if (event->kind == MultipartParser::Event::Kind::Data) co_return event->data;
  in_part_ = false;
  co_return std::string_view{};
}

}  // namespace tavrin_host::http_server
