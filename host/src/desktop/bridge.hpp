#pragma once

// The page's commands, as a table: each name reads its arguments and answers a JSON value or a
// sentence. Commands that run as tasks go on the runtime and answer when they end, in any order;
// the inline ones answer before dispatch returns.
//
//   CommandTable table;
//   table.add_task("get_host_session", [&](Args) -> awaitable<Answer> { ... });
//   dispatch(table, runtime.executor(), "get_host_session", args, [](Answer a) { ... });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin_host::desktop {

using Json = nlohmann::ordered_json;
// A value for the page, or the sentence the page's call fails with.
using Answer = std::expected<Json, std::string>;

// The argument object of one call, read by key. A required argument is a JSON string; an optional
// one is a string, null or missing. The failure text names the command and the key.
class Args {
 public:
  Args(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

 private:
  std::string command_;
  Json args_;
};

class CommandTable {
 public:
  using Task = std::function<boost::asio::awaitable<Answer>(Args)>;
  using Inline = std::function<Answer(Args)>;

  void add_task(std::string name, Task task);
  void add_inline(std::string name, Inline run);
  bool contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

  // False for a name not in the table (matched exactly): nothing runs and `answer` is not called.
  // Otherwise `answer` is called exactly once: before returning for an inline command, from the
  // runtime when a task ends (an escaped exception answers "background task failed").
  bool dispatch(const boost::asio::any_io_executor& executor, const std::string& name, Json args,
                std::function<void(Answer)> answer) const;

 private:
  struct Command {
    Task task;
    Inline run;
  };
  std::map<std::string, Command, std::less<>> commands_;
};

// The shell's own refusal of a name no table holds.
std::string unknown_command_text(std::string_view name);

}  // namespace tavrin_host::desktop
