#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavrin_host {

// The process's one mutex for a file. Files are process-wide, so their guards are too: every
// caller that asks for the same key gets the same mutex while anyone holds it. Blocking.
std::shared_ptr<std::mutex> path_mutex(const std::filesystem::path& key);

}  // namespace tavrin_host
