/*
 * Replaces files whole and inspects directories through raw POSIX calls. An atomic write fills,
 * syncs and closes a temporary file beside the target before the rename, and syncs the parent
 * directory last. Errors up to the rename come back as an IoError, while the directory queries
 * fold theirs into a plain size or bool.
 */
#include "util/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tavrin_host::fsx {
namespace {

constexpr std::string_view kNoFileName = "a file to write needs a name";
constexpr std::string_view kWriteZero = "failed to write whole buffer";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The -1 turns a later call into a no-op: write_temporary closes early on failure, and the
  // destructor then runs on the same object.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::expected<void, IoError> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno());
  }
  return {};
}

std::expected<void, IoError> write_temporary(const std::string& tmp, std::string_view bytes) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(IoError::from_errno());
  auto written = write_all(fd.get(), bytes);
  if (written) written = sync(fd.get());
  // The error is already held in `written`, so whatever close and unlink do to errno cannot change
  // what the caller sees.
  if (!written) {
    fd.close();
    ::unlink(tmp.c_str());
  }
  return written;
}

// Takes over `dir_fd`: closedir releases it, or the explicit close when fdopendir fails. Each
// level of recursion keeps its directory open until its children are summed.
std::uint64_t dir_size_of(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool have_stat = false;
    // Some file systems report DT_UNKNOWN, so the mode from fstatat decides there. An entry that
    // cannot be examined is left out of the sum.
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      if (type == DT_UNKNOWN) {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    if (type == DT_REG && have_stat) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (type == DT_DIR) {
      // O_NOFOLLOW also covers a name that became a link after readdir returned it.
      const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += dir_size_of(child);
    }
  }
  ::closedir(dir);
  return total;
}

}  // namespace

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno());
    }
    // Without this a write that takes nothing would loop forever, as the view would not shrink.
    if (n == 0) return std::unexpected(IoError::other(std::string(kWriteZero)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path name = target.filename();
  // "dir/" has an empty file name, and adding ".tmp" to it would name a file inside the directory.
  if (name.empty() || name == "..") return std::unexpected(IoError::other(std::string(kNoFileName)));

  const std::string tmp = target.string() + ".tmp";
  if (auto written = write_temporary(tmp, bytes); !written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(IoError::from_errno());

  // Best effort: the rename already happened, so a failed directory sync does not undo the write.
  const std::filesystem::path parent = target.parent_path();
  // A bare file name has an empty parent, which stands for the current directory.
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

bool dir_has_entries(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, cleared before each call, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      found = errno != 0;  // a read error counts as an entry
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::uint64_t dir_size(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  return dir_size_of(fd);
}

}  // namespace tavrin_host::fsx
