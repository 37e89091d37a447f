#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_host::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

struct Record {
  std::string_view target;  // the module, e.g. "tavrin_host::office"
  Level level;
  std::string message;
};

// Where records go: a terminal, a file, the journal, or a test's capture.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Which records pass, from directives like "info", "tavrin_host::websocket=debug,warn" or "off".
// A directive's target matches every target it is a prefix of; the longest match wins.
// Directives that cannot be read are left out, each described in `warnings` when given.
class Filter {
 public:
  static Filter parse(std::string_view spec, std::vector<std::string>* warnings = nullptr);

  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> level;  // none: off
  };
  std::vector<Directive> directives_;  // sorted by target length, longest first
};

// The one logger of the process. Until one is installed records are dropped.
void install(std::shared_ptr<Sink> sink, Filter filter);
void uninstall();
bool installed();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string message);

template <typename... Args>
void emit(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Error, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Info, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Trace, format, std::forward<Args>(args)...);
}

}  // namespace tavrin_host::log
