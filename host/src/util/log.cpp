/*
 * Parses filter specs and hands records to the process's one sink. Sink and filter are published
 * together as one immutable Logger behind an atomic shared pointer. Each reader loads its own
 * reference, so the sink outlives a write in progress even when another thread uninstalls it. The
 * filter is applied in enabled, which emit asks before it formats; write itself checks only that a
 * sink is there.
 */
#include "util/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavrin_host::log {
namespace {

struct Logger {
  std::shared_ptr<Sink> sink;
  Filter filter;
};

// The process's logger, replaced whole so that a record never sees half of an installation.
std::atomic<std::shared_ptr<const Logger>>& current() {
  static std::atomic<std::shared_ptr<const Logger>> logger;
  return logger;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// Case is ignored. "off" is not a level and gives none, so Filter::parse has to test for it before
// it treats a word as unreadable.
std::optional<Level> parse_level(std::string_view text) {
  const std::string name = lower(text);
  if (name == "error") return Level::Error;
  if (name == "warn") return Level::Warn;
  if (name == "info") return Level::Info;
  if (name == "debug") return Level::Debug;
  if (name == "trace") return Level::Trace;
  return std::nullopt;
}

Filter Filter::parse(std::string_view spec, std::vector<std::string>* warnings) {
  Filter filter;
  const auto warn = [&](std::string text) {
    if (warnings != nullptr) warnings->push_back(std::move(text));
  };
  // A "/regex" suffix narrows by message text; we take only the directives before it.
  const std::size_t slash = spec.find('/');
  // A second slash discards the whole spec: the filter returned has no directives and lets nothing
  // pass.
  if (slash != std::string_view::npos && spec.find('/', slash + 1) != std::string_view::npos) {
    warn(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
    return filter;
  }
  // Without a slash the position is npos, and substr keeps everything.
  spec = spec.substr(0, slash);
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;

    const std::size_t eq = part.find('=');
    // A bare word is a level for every target if it reads as one, else a target with everything
    // on: "info" gives {"", Info}, "net" gives {"net", Trace}.
    if (eq == std::string_view::npos) {
      if (lower(part) == "off") {
        filter.directives_.push_back({"", std::nullopt});
      } else if (auto level = parse_level(part)) {
        filter.directives_.push_back({"", level});
      } else {
        filter.directives_.push_back({std::string(part), Level::Trace});
      }
      continue;
    }
    const std::string_view target = trim(part.substr(0, eq));
    const std::string_view value = trim(part.substr(eq + 1));
    if (value.find('=') != std::string_view::npos) {
      warn(fmt::format("invalid logging spec '{}'", part));
    } else if (lower(value) == "off") {
      // "off" is stored rather than skipped, so that it can beat a shorter directive that would
      // let the record through.
      filter.directives_.push_back({std::string(target), std::nullopt});
    } else if (auto level = parse_level(value)) {
      filter.directives_.push_back({std::string(target), level});
    } else {
      warn(fmt::format("invalid logging spec '{}'", value));
    }
  }
  // Later directives for the same target override earlier ones: keep the last.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

// Relies on the longest-first order. With "a=info,a::b=off,a=debug" the target "a::b::c" matches
// "a::b" first and the loop stops at the shorter "a", so it is off. "a::x" matches both "a"
// entries, and the later one, debug, replaces info.
bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (best != nullptr && d.target.size() < best->target.size()) break;
    // The prefix is compared by characters, not by module, so "a::b" also matches "a::bc".
    if (target.starts_with(d.target)) best = &d;
  }
  if (best == nullptr) return false;
  // Levels grow with verbosity: Info (3) passes a Debug (4) directive, Trace (5) does not.
  return best->level.has_value() && level <= *best->level;
}

void install(std::shared_ptr<Sink> sink, Filter filter) {
  // The previous Logger is released once the last thread still using it lets go.
  current().store(std::make_shared<const Logger>(Logger{std::move(sink), std::move(filter)}));
}

void uninstall() { current().store(nullptr); }

bool installed() { return current().load() != nullptr; }

bool enabled(std::string_view target, Level level) {
  const auto logger = current().load();
  return logger && logger->sink && logger->filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string message) {
  const auto logger = current().load();
  if (!logger || !logger->sink) return;
  logger->sink->write(Record{target, level, std::move(message)});
}

}  // namespace tavrin_host::log
