/*
 * Starts the GTK application and ties its main loop to the asynchronous runtime. The first command
 * line builds the runtime, state, window and commands in start_up; later ones raise the window and
 * may pass on an office path. Exit requests from the window and stop signals meet in request_exit,
 * which stops the host on the runtime and then ends the process from the main loop. The callbacks
 * share one Desktop object through g_desktop, and its destructor does not run, because the process
 * then ends through std::_Exit.
 */
#include "desktop/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bridge.hpp"
#include "desktop/commands.hpp"
#include "desktop/log_sink.hpp"
#include "desktop/main_window.hpp"
#include "desktop/office_runtime.hpp"
#include "desktop/server_state.hpp"
#include "desktop/startup_args.hpp"
#include "desktop/window_state.hpp"
#include "host/host.hpp"
#include "office/error.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "office/tavrin_data_dir.hpp"
#include "util/log.hpp"
#include "version.hpp"
#include "web_assets.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "app_lib";
constexpr auto kStopLimit = std::chrono::seconds(8);
constexpr guint kExitDeadlineSeconds = 10;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// run sets app and start_up fills in the rest. A non-null window also marks that start-up has got
// far enough for request_exit and for second launches.
struct Desktop {
  GtkApplication* app = nullptr;
  std::optional<rt::Runtime> runtime;
  std::unique_ptr<ServerState> state;
  std::unique_ptr<MainWindow> window;
  CommandTable commands;
  bool exiting = false;
};

Desktop* g_desktop = nullptr;

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// The application's data directory, as the headless server also finds it.
fs::path data_dir() {
  auto dir = tavrin_data_dir::app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  return dir ? *dir : fs::path("./tavrin-data");
}

// _Exit runs no destructors or exit handlers, so nothing is torn down under work still on the
// runtime. It need not flush stdio either, hence the explicit fflush.
[[noreturn]] void end_process() {
  log::info(kTarget, "Tavrin closed");
  std::fflush(stdout);
  std::_Exit(0);
}

void request_exit(Desktop& d) {
  // A repeated request skips this block, so the deadline counts from the first one.
  if (!d.exiting) {
    d.exiting = true;
    d.window->save_state();
    gtk_widget_hide(GTK_WIDGET(d.window->window()));
    // The timer belongs to the main loop, not the runtime: the process ends after about 10 seconds
    // even if the stop, which is given 8, does not come back.
    g_timeout_add_seconds(kExitDeadlineSeconds, +[](gpointer) -> gboolean { end_process(); }, nullptr);
  }
  ServerState& state = *d.state;
  // The lambda captures nothing. Its state is a parameter, kept in the coroutine frame, whereas
  // captures would live in the lambda object, which is gone once request_exit returns.
  auto shutdown = [](ServerState& state) -> boost::asio::awaitable<void> {
    (void)co_await host::stop_host(*state.services, kStopLimit);
    {
      auto slot = co_await state.open_office.write();
      state.office.reset();
    }
    // g_idle_add may be called from any thread and moves the end of the process back to the main
    // loop.
    g_idle_add(+[](gpointer) -> gboolean { end_process(); }, nullptr);
  };
  rt::spawn(d.runtime->executor(), shutdown(state));
}

void on_second_instance(Desktop& d, std::vector<std::string> args, std::optional<fs::path> cwd) {
  d.window->present();
  // A relative path means the second launch's own directory, not this process's.
  if (auto path = office_path_from_args(args, cwd)) {
    d.window->emit(kEventOfficeRequested, Json(office::display_path(*path)).dump());
  }
}

void start_up(Desktop& d, std::vector<std::string> args) {
  const fs::path data = data_dir();
  if (auto logging = install_desktop_logging(data / "logs"); !logging) {
    std::fprintf(stderr, "Building the application failed: %s\n", logging.error().c_str());
    std::_Exit(1);
  }
  log::info(kTarget, "Tavrin {} starting", kVersion);
  d.runtime.emplace();
  d.state = std::make_unique<ServerState>(host::HostServices::with_mdns(d.runtime->executor(), false));
  const auto exe = executable_path();
  // Set before the commands are added and the start-up office is spawned, since commands answer
  // kNotStarted while the paths are unset.
  d.state->paths.set(AppPaths{data / tavrin_data_dir::kRegisterFile, data, resolve_web_root(installed_resource_dir(exe), exe)});

  MainWindowHooks hooks;
  hooks.invoke = [&d](const std::string& name, Json args, std::function<void(Answer)> answer) {
    return d.commands.dispatch(d.runtime->executor(), name, std::move(args), std::move(answer));
  };
  hooks.exit_requested = [&d] { request_exit(d); };
  d.window = std::make_unique<MainWindow>(d.app, data / kWindowStateFile, std::move(hooks));
  // The commands need the window and the window's hook needs the table. The hook therefore reaches
  // the table through d, and the table is filled here, before the window is opened.
  add_desktop_commands(d.commands, *d.state, *d.window);

  rt::spawn(d.runtime->executor(), open_startup_office(*d.state, *d.window, office_path_from_args(args)));
  d.window->open();
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer) {
  Desktop& d = *g_desktop;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (!d.window) {
    start_up(d, std::move(args));
  } else {
    const gchar* cwd = g_application_command_line_get_cwd(line);
    on_second_instance(d, std::move(args), cwd ? std::optional<fs::path>(cwd) : std::nullopt);
  }
  return 0;
}

gboolean on_stop_signal(gpointer) {
  if (!g_desktop->window) std::_Exit(0);  // nothing opened yet: nothing to stop
  request_exit(*g_desktop);
  // Keeps the handler installed; without it a further signal could end the process before the host
  // has stopped.
  return G_SOURCE_CONTINUE;
}

// The window configuration is built on a thread of its own with a large stack.
bool build_context() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // Static so that the captureless thread function can reach it. The join orders the thread's
  // write before the read below.
  static bool built = false;
  const int started = pthread_create(
      &thread, &attr,
      +[](void*) -> void* {
        const tavrin_web::AppContext& context = tavrin_web::app_context();
        built = context.window.label == "main" && !context.identifier.empty();
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return built;
}

}  // namespace

int run(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Tavrin cannot open its window: no display is available (run \"tavrin serve\" for the headless server).\n");
    return 1;
  }
  if (!build_context()) {
    std::fprintf(stderr, "Tavrin cannot build its window configuration.\n");
    return 1;
  }
  static Desktop desktop;
  g_desktop = &desktop;
  register_app_scheme();
  desktop.app = gtk_application_new(std::string(tavrin_web::app_context().identifier).c_str(),
                                    G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(desktop.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  const int status = g_application_run(G_APPLICATION(desktop.app), argc, argv);
  // Only a second launch, or a first one that never opened its window, gets here.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace tavrin_host::desktop
