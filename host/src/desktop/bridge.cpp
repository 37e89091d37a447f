/*
 * Looks up a page command by name, runs it and hands its result to the caller's callback. Args
 * turns absent or wrongly typed arguments into sentences that a command can return as its own
 * failure. Inline commands run on the calling thread and tasks on the executor; both paths turn a
 * std::exception into an answer, so the page's call does not stay open.
 */
#include "desktop/bridge.hpp"

#include <fmt/format.h>

#include "rt/task.hpp"

namespace tavrin_host::desktop {

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  // Arguments that are not an object, such as null, are treated as an object without keys.
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end()) return std::unexpected(fmt::format("Command {} is missing its argument {}.", command_, key));
  if (!it->is_string()) return std::unexpected(fmt::format("Command {}: the argument {} must be a text.", command_, key));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  // An empty string is not caught here: it stays a value, distinct from null.
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("Command {}: the argument {} must be a text.", command_, key));
  return std::optional<std::string>(it->get<std::string>());
}

// Adding a name again replaces the earlier command. The empty second member is how dispatch knows
// this one is a task.
void CommandTable::add_task(std::string name, Task task) { commands_[std::move(name)] = Command{std::move(task), {}}; }

void CommandTable::add_inline(std::string name, Inline run) { commands_[std::move(name)] = Command{{}, std::move(run)}; }

bool CommandTable::dispatch(const boost::asio::any_io_executor& executor, const std::string& name, Json args,
                            std::function<void(Answer)> answer) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  Args reader(name, std::move(args));
  if (it->second.run) {
    Answer a;
    try {
      a = it->second.run(std::move(reader));
    } catch (const std::exception&) {
      a = std::unexpected(std::string("background task failed"));
    }
    answer(std::move(a));
    return true;
  }
  auto body = [](Task task, Args reader, std::function<void(Answer)> answer) -> boost::asio::awaitable<void> {
    Answer a;
    try {
      auto running = task(std::move(reader));  // named: GCC 12 and temporaries in co_await
      a = co_await std::move(running);
    } catch (const std::exception&) {
      a = std::unexpected(std::string("background task failed"));
    }
    answer(std::move(a));
  };
  // The task is copied into the coroutine frame. A task that is itself a coroutine lambda reads
  // its captures from that copy while it runs.
  rt::spawn(executor, body(it->second.task, std::move(reader), std::move(answer)));
  return true;
}

std::string unknown_command_text(std::string_view name) { return fmt::format("There is no command {}.", name); }

}  // namespace tavrin_host::desktop
