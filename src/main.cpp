/*
 * Picks one of two faces at start: a first argument of exactly "serve" runs the server with the
 * arguments after it, and anything else starts the desktop.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "server/entry.hpp"
#include "util/allocator_tuning.hpp"

int main(int argc, char** argv) {
  tavrin_host::restart_with_allocator_tuning(argv);
  if (argc > 1 && std::string_view(argv[1]) == "serve") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return tavrin_host::server::run_server_face(args);
  }
  tavrin_host::server::prepare_desktop_environment();
  return tavrin_host::desktop::run(argc, argv);
}
