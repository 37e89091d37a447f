#pragma once

// The window "main": an undecorated GTK window holding the web view of the embedded client on
// tavrin://localhost, the command bridge, the page's window operations, dialogs and opener, and
// its saved size, position and maximised state. Made, used and kept on the GTK main thread;
// emit and set_title may be called from any thread. Lives until the process ends.

#include <functional>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace tavrin_host::desktop {

struct MainWindowHooks {
  // A command of the page: false declines the name; else `answer` is called once, on any thread.
  std::function<bool(const std::string& name, Json args, std::function<void(Answer)> answer)> invoke;
  // The page or the window manager asked to close: the exit is held back and handled here.
  std::function<void()> exit_requested;
};

class MainWindow final : public Shell {
 public:
  MainWindow(GtkApplication* app, std::filesystem::path state_file, MainWindowHooks hooks);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and loads the client's start page.
  void open();
  // Un-minimises, shows and focuses the window.
  void present();
  // Writes the window's size, position and maximised state.
  void save_state();
  GtkWindow* window() const;

  void emit(std::string_view event, std::string payload_json) override;
  void set_title(std::string title) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Registers the tavrin scheme on the default web context, secure and CORS-enabled. Once, before
// the first view.
void register_app_scheme();

}  // namespace tavrin_host::desktop
