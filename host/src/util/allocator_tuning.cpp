#include "util/allocator_tuning.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tavrin_host {
namespace {

constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
// Set for the restarted program: what GLIBC_TUNABLES was before ("-" when it was unset).
constexpr const char* kRestartedVariable = "TAVRIN_TUNABLES_BEFORE";
constexpr const char* kUnset = "-";

std::optional<std::string> get_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void put_back(const std::optional<std::string>& before) {
  if (before) {
    setenv(kTunablesVariable, before->c_str(), 1);
  } else {
    unsetenv(kTunablesVariable);
  }
}

}  // namespace

std::string tuned_glibc_tunables(const std::optional<std::string>& current) {
  // glibc takes the last of two settings of one tunable: what was set already wins.
  if (!current || current->empty()) return kAllocatorTunables;
  return std::string(kAllocatorTunables) + ":" + *current;
}

void restart_with_allocator_tuning(char** argv) {
  if (std::optional<std::string> before = get_variable(kRestartedVariable)) {
    unsetenv(kRestartedVariable);
    put_back(*before == kUnset ? std::nullopt : before);
    return;
  }
  const std::optional<std::string> current = get_variable(kTunablesVariable);
  setenv(kRestartedVariable, current ? current->c_str() : kUnset, 1);
  setenv(kTunablesVariable, tuned_glibc_tunables(current).c_str(), 1);
  execv("/proc/self/exe", argv);
  // Could not restart: go on as we are.
  unsetenv(kRestartedVariable);
  put_back(current);
}

}  // namespace tavrin_host
