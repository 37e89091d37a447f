/*
 * Checks the office lock between real processes. A forked child opens the office and reports
 * through a pipe, so the parent acts only after the child has succeeded or failed. The parent then
 * tries to take, open and probe the same office, kills the child and opens the office itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "office/lock.hpp"
#include "office/open.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::office {
namespace {

using tavrin_test::TempDir;

// A child process that opens the office, says so through a pipe and then holds it until killed.
class Holder {
 public:
  explicit Holder(const std::filesystem::path& root) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    // If fork fails, pid_ is -1: the parent closes the last write end, read returns 0 and ok_
    // stays false.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto handle = prepare_office(root, "Held");
      char status = 'n';
      if (handle) {
        // These fields change only in memory until write_holder puts them into the lock file,
        // where the parent reads them.
        handle->lock().holder().kind = HolderKind::Server;
        handle->lock().holder().http_port = 3883;
        status = handle->lock().write_holder() ? 'y' : 'n';
      }
      (void)!::write(ready[1], &status, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char status = 0;
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // instead of a hang.
    ok_ = ::read(ready[0], &status, 1) == 1 && status == 'y';
    ::close(ready[0]);
  }
  ~Holder() { kill(); }

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  void kill() {
    // Makes a second call harmless, as from the destructor after an explicit kill. It also keeps
    // -1 from reaching ::kill, where it would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST(OfficeLockAcrossProcesses, HeldByAChildThenFreedWhenItIsKilled) {
  TempDir dir;
  Holder child(dir.path());
  ASSERT_TRUE(child.ok());

  auto busy = take_office_lock(dir.path());
  ASSERT_FALSE(busy);
  ASSERT_EQ(busy.error().kind, LockError::Kind::Busy);
  ASSERT_TRUE(busy.error().holder);
  EXPECT_EQ(busy.error().holder->pid, static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(busy.error().holder->host, host_name());
  EXPECT_EQ(busy.error().holder->version, "1.7.1");
  EXPECT_EQ(busy.error().holder->kind, HolderKind::Server);
  EXPECT_EQ(busy.error().holder->http_port, 3883);

  auto opened = prepare_office(dir.path(), std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OfficeError::Kind::Lock);
  EXPECT_EQ(opened.error().text(),
            "This office is open in another Tavrin (process " + std::to_string(child.pid()) + " on " + host_name() + ").");

  // What the server's report does: a shared probe, and the record read only while it is held.
  auto probe = probe_office_lock(dir.path());
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->held);
  EXPECT_EQ(probe->holder, busy.error().holder);
  const int fd = ::open((dir / "office.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_lock_holder(fd), busy.error().holder);
  ::close(fd);

  // SIGKILL runs no destructors in the child, so the system must free the lock. Waiting for the
  // child ensures that this has happened before the probe.
  child.kill();
  EXPECT_FALSE(probe_office_lock(dir.path())->held);
  auto mine = prepare_office(dir.path(), std::nullopt);
  ASSERT_TRUE(mine) << mine.error().text();
  EXPECT_EQ(mine->lock().holder().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(mine->lock().holder().kind);
}

TEST(OfficeLockAcrossProcesses, TwoChildrenAdoptingOneDirectoryWriteOneManifest) {
  TempDir dir;
  const auto root = dir / "new";
  Holder first(root);
  ASSERT_TRUE(first.ok());
  Holder second(root);
  EXPECT_FALSE(second.ok());
  second.kill();
  first.kill();
  // Without a name nothing can be adopted, so success proves that the killed child left a complete
  // manifest.
  auto handle = prepare_office(root, std::nullopt);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->manifest().name, "Held");
}

}  // namespace
}  // namespace tavrin_host::office
