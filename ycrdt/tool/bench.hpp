#pragma once

#include <string>

namespace ycrdt::tool {

// Runs the B4 benchmark on the trace at `path`; prints one JSON line; returns the exit status.
int run_bench(const std::string& path, int runs);

}  // namespace ycrdt::tool
