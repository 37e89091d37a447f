// The desktop's commands without a window, for tests in other processes: the real command table
// and office runtime against a shell that prints. One JSON object a line in, {"id", "cmd", "args"}
// ("id" any JSON value, the line's number when left out; "args" an object, {} when left out), and
// one JSON object a line out:
//
//   {"ready":{"pid":N,"registerFile":"...","webRoot":"..."}}     first, once
//   {"id":ID,"ok":VALUE} | {"id":ID,"error":"sentence"}            an answer, in the order tasks end
//   {"id":ID,"error":"...","declined":true}                       a name no table holds
//   {"event":"tavrin://...","payload":VALUE}  {"title":"..."}     what the window would be told
//   {"log":{"target":"...","level":"INFO","message":"..."}}       the info log
//   {"startup":"done"}                                            the start-up task ended
//   {"exit":0}                                                    after end of input, the host stopped
//
//   tavrin-command-harness --data DIR [--web-root DIR] [--startup [ARG...]]
//
// Without --web-root the web root is looked up as the desktop does, from this executable's place.
// With --startup the start-up task runs with ARG... as the command line after the program path.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/commands.hpp"
#include "desktop/office_runtime.hpp"
#include "desktop/server_state.hpp"
#include "desktop/startup_args.hpp"
#include "host/host.hpp"
#include "office/locations.hpp"
#include "office/tavrin_data_dir.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;
using tavrin_host::desktop::Json;
namespace desktop = tavrin_host::desktop;
namespace log = tavrin_host::log;

std::mutex g_out;

void print(const Json& line) {
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Json payload_of(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return Json(text);
  }
}

class PrintingShell final : public desktop::Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    print(Json{{"event", std::string(event)}, {"payload", payload_of(payload)}});
  }
  void set_title(std::string title) override { print(Json{{"title", std::move(title)}}); }
};

class PrintingLog final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    print(Json{{"log", {{"target", std::string(r.target)}, {"level", std::string(log::level_name(r.level))},
                        {"message", r.message}}}});
  }
};

// Calls in flight, so that the end of input waits for their answers.
class InFlight {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

int usage() {
  std::fprintf(stderr, "usage: tavrin-command-harness --data DIR [--web-root DIR] [--startup [ARG...]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> data, web_root;
  std::optional<std::vector<std::string>> startup;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--web-root" && i + 1 < argc) {
      web_root = argv[++i];
    } else if (arg == "--startup") {
      startup.emplace(std::vector<std::string>{argv[0]});
      for (++i; i < argc; ++i) startup->emplace_back(argv[i]);
    } else {
      return usage();
    }
  }
  if (!data) return usage();
  if (!web_root) {
    const auto exe = executable_path();
    web_root = desktop::resolve_web_root(desktop::installed_resource_dir(exe), exe);
  }

  log::install(std::make_shared<PrintingLog>(), log::Filter::parse("info"));
  tavrin_host::rt::Runtime runtime;
  desktop::ServerState state(tavrin_host::host::HostServices::make(runtime.executor()));
  state.paths.set(desktop::AppPaths{*data / tavrin_host::tavrin_data_dir::kRegisterFile, *data, *web_root});
  PrintingShell shell;
  desktop::CommandTable table;
  desktop::add_desktop_commands(table, state, shell);
  print(Json{{"ready",
              {{"pid", ::getpid()},
               {"registerFile", tavrin_host::office::display_path(state.paths.get()->register_file)},
               {"webRoot", tavrin_host::office::display_path(*web_root)}}}});

  InFlight in_flight;
  if (startup) {
    in_flight.begin();
    auto named = desktop::office_path_from_args(*startup);
    auto task = [](desktop::ServerState& state, desktop::Shell& shell, std::optional<fs::path> named,
                   InFlight& in_flight) -> boost::asio::awaitable<void> {
      auto starting = desktop::open_startup_office(state, shell, std::move(named));
      co_await std::move(starting);
      print(Json{{"startup", "done"}});
      in_flight.end();
    };
    tavrin_host::rt::spawn(runtime.executor(), task(state, shell, std::move(named), in_flight));
  }

  std::string line;
  long number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.empty()) continue;
    Json call;
    try {
      call = Json::parse(line);
    } catch (const nlohmann::json::exception&) {
      print(Json{{"id", number}, {"error", "not a JSON line"}});
      continue;
    }
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      print(Json{{"id", number}, {"error", "a call is {\"cmd\", \"args\"}"}});
      continue;
    }
    const Json id = call.contains("id") ? call["id"] : Json(number);
    const std::string name = call["cmd"].get<std::string>();
    Json args = call.contains("args") ? call["args"] : Json::object();
    in_flight.begin();
    const bool taken = table.dispatch(runtime.executor(), name, std::move(args), [id, &in_flight](desktop::Answer a) {
      print(a ? Json{{"id", id}, {"ok", *a}} : Json{{"id", id}, {"error", a.error()}});
      in_flight.end();
    });
    if (!taken) {
      print(Json{{"id", id}, {"error", desktop::unknown_command_text(name)}, {"declined", true}});
      in_flight.end();
    }
  }

  // As the window's exit: the answers still due, then the host stops and the office is let go.
  in_flight.wait(std::chrono::seconds(10));
  auto shutdown = [](desktop::ServerState& state) -> boost::asio::awaitable<void> {
    (void)co_await tavrin_host::host::stop_host(*state.services, std::chrono::seconds(8));
    auto slot = co_await state.open_office.write();
    state.office.reset();
  };
  tavrin_host::rt::block_on(runtime.executor(), shutdown(state));
  print(Json{{"exit", 0}});
  log::uninstall();
  runtime.stop();
  runtime.join();
  return 0;
}
