#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace tavrin_host::server {

// The headless face: parses "tavrin-server" + `args` (the arguments after "serve"), runs the
// command and returns the process's exit status.
int run_server_face(std::span<const std::string> args);

// True when an NVIDIA driver shows under `root` ("/" on a real machine).
bool nvidia_driver_present(const std::filesystem::path& root = "/");

// Before the desktop face starts: WEBKIT_DISABLE_DMABUF_RENDERER=1 on NVIDIA machines, unless set.
void prepare_desktop_environment();

}  // namespace tavrin_host::server
