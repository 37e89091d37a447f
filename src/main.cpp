#include <cstdio>
#include <string_view>

#include "version.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("tavrin %.*s\n", static_cast<int>(tavrin_host::kVersion.size()), tavrin_host::kVersion.data());
    return 0;
  }
  std::fprintf(stderr, "This build of tavrin has neither the server nor the desktop face yet.\n");
  return 1;
}
