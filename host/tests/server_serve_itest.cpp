// The headless server as a process: readiness, stops, a busy office, ports, log files, restarts
// and scheduled backups, with the serve run's timers shrunk to 100 ms.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "office/open.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;

// Without TAVRIN_BUILD_DIR the program is looked for in the current directory.
fs::path tavrin_binary() {
  const char* dir = std::getenv("TAVRIN_BUILD_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "tavrin";
}

// A datagram socket standing in for the service manager.
class NotifySocket {
 public:
  // The socket is bound here, so it must be constructed before the server that will send to it.
  // Datagrams keep each notification apart.
  explicit NotifySocket(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed buffer, which keeps the path terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  ~NotifySocket() { ::close(fd_); }
  const fs::path& path() const { return path_; }
  // Returns what has arrived so far, one entry per datagram, and does not block. An empty queue
  // makes recv return -1, which ends the loop.
  std::vector<std::string> drain() {
    std::vector<std::string> got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  fs::path path_;
  int fd_;
};

// One run of `tavrin serve ...` with its output in files.
class Server {
 public:
  // Forks and runs the program with its output in numbered files, so that several servers can
  // share one directory. Extra environment entries are applied after the defaults and so can set
  // NOTIFY_SOCKET again.
  Server(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {},
         fs::path binary = tavrin_binary(), std::optional<rlimit> files = std::nullopt)
      : out_(dir / ("out-" + std::to_string(++runs_))), err_(dir / ("err-" + std::to_string(runs_))) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The limit is set in the child alone and survives exec, so the test process keeps its own.
      if (files && ::setrlimit(RLIMIT_NOFILE, &*files) != 0) ::_exit(126);
      std::vector<std::string> argv{binary.string(), "serve"};
      argv.insert(argv.end(), args.begin(), args.end());
      // execv wants a null-terminated array of mutable pointers. They point into argv, which must
      // not change after this.
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      ::setenv("TAVRIN_SERVER_TEST_TICK_MS", "100", 1);
      ::unsetenv("NOTIFY_SOCKET");
      ::unsetenv("JOURNAL_STREAM");
      // putenv stores the pointer and not a copy. The strings live in env, which lasts until exec
      // replaces the process.
      for (auto& e : env) ::putenv(e.data());
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~Server() {
    // Covers a test that failed before the server ended. Once the child was reaped its pid may
    // belong to another process, so it is not signalled again.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits (bounded) until the standard output or error holds `text`.
  bool wait_for(const std::string& text, bool in_stdout = false) const {
    // 300 tries 50 ms apart give about 15 seconds before the wait fails.
    for (int i = 0; i < 300; ++i) {
      if (read_text(in_stdout ? out_ : err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // Returns the exit status, -1 if a signal ended the process, or -2 if it still runs after 400
  // tries of 50 ms, about 20 seconds.
  int wait_exit() {
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Tells the destructor that there is nothing left to kill or wait for.
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -2;
  }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  static inline int runs_ = 0;
  // out_ has to stay declared before err_: members are initialised in this order, and out_ raises
  // the run number that err_ then reuses.
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Each test gets its own directory, office path and a web root with one page. The office is not
// created here, since the server does that through --create.
struct ServeFixture : ::testing::Test {
  TempDir dir;
  fs::path office = dir / "office";
  fs::path web = dir / "web";

  void SetUp() override {
    fs::create_directories(web);
    tavrin_test::write_text(web / "200.html", "<p>app</p>");
  }
  std::vector<std::string> base_args() const {
    // Port 0 lets the system pick free ports, so tests can run side by side. One test replaces the
    // HTTP port by its index, 6, so new options belong at the end.
    return {"--office", office.string(), "--create", "--web-root", web.string(), "--http-port", "0", "--ws-port", "0",
            "--no-mdns"};
  }
};

TEST_F(ServeFixture, ReadyLineBeforeReadyThenAnOrderlyStop) {
  NotifySocket notify(dir / "notify");
  auto args = base_args();
  args.push_back("--print-ready");
  Server server(dir, args, {"NOTIFY_SOCKET=" + notify.path().string()});
  ASSERT_TRUE(server.wait_for("TAVRIN_HOST_SERVICES_READY {\"httpPort\":", true)) << server.err();
  ASSERT_TRUE(server.wait_for("Serving Office on port")) << server.err();
  // The log line can be seen before the datagram has arrived, so it gets a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto ready = notify.drain();
  // Exactly one datagram: readiness and status travel together, with READY=1 first.
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].starts_with("READY=1\nSTATUS=Serving Office on port ")) << ready[0];
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_NE(server.err().find("SIGTERM: stopping."), std::string::npos);
  EXPECT_NE(server.err().find("Stopped. The office is closed."), std::string::npos);
  // The first drain emptied the queue, so this holds what was sent since: a single stop notice.
  EXPECT_EQ(notify.drain(), std::vector<std::string>{"STOPPING=1"});
}

// The "Max open files" soft limit of a running process.
std::string open_file_soft_limit(pid_t pid) {
  std::istringstream limits(read_text(fs::path("/proc") / std::to_string(pid) / "limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // After the label come the soft limit, the hard limit and the unit, so the first field is the
    // wanted one.
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "";
}

TEST_F(ServeFixture, OpenFileLimitIsRaisedToTheHardOneAndALowOneIsLogged) {
  struct Case {
    rlim_t soft, hard;
    bool warns;
  };
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // Limits are only ever lowered here, so that no privilege is needed.
  const rlim_t high = std::min<rlim_t>(own.rlim_max, 65536);
  // The first case ends at 4096 files and must warn. The second warns just when the hard limit of
  // this machine is itself below 8192.
  for (const Case c : {Case{256, 4096, true}, Case{1024, high, high < 8192}}) {
    SCOPED_TRACE(c.hard);
    // A hard limit cannot be raised without privilege, so a machine that allows too little skips
    // the test.
    if (c.hard > own.rlim_max || c.soft > c.hard) GTEST_SKIP() << "the open-file limit of this test is too low";
    Server server(dir, base_args(), {}, tavrin_binary(), rlimit{c.soft, c.hard});
    ASSERT_TRUE(server.wait_for("Serving Office on port")) << server.err();
    // The server started with the soft limit and must have raised it to the hard one by itself.
    EXPECT_EQ(open_file_soft_limit(server.pid()), std::to_string(c.hard));
    const bool warned = server.err().find(fmt::format("This process may open only {} files at once", c.hard)) !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warns) << server.err();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
  }
}

TEST_F(ServeFixture, BusyOfficeRefusedOrWaitedFor) {
  // The test process itself holds the office for the whole test, so neither server can get it.
  auto handle = tavrin_host::office::prepare_office(office, "Office");
  ASSERT_TRUE(handle);
  {
    Server busy(dir, base_args());
    // Without --wait a busy office ends the run at once with status 2.
    EXPECT_EQ(busy.wait_exit(), 2);
    EXPECT_NE(busy.err().find("ERROR TAVRIN_HOST_SERVICES_LOCKED This office is open in another Tavrin (process "),
              std::string::npos)
        << busy.err();
  }
  NotifySocket notify(dir / "notify-wait");
  auto args = base_args();
  args.push_back("--wait");
  Server waiting(dir, args, {"NOTIFY_SOCKET=" + notify.path().string()});
  ASSERT_TRUE(waiting.wait_for("Waiting for this office: open in Tavrin (process")) << waiting.err();
  // Half a second spans several 100 ms ticks, enough for the waiting server to send more than its
  // first messages.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  waiting.signal(SIGTERM);
  EXPECT_EQ(waiting.wait_exit(), 0);
  EXPECT_NE(waiting.err().find("Stopped before the office opened."), std::string::npos);
  const auto sent = notify.drain();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_TRUE(sent[0].starts_with("STATUS=Waiting for this office: open in Tavrin (process ")) << sent[0];
  // The extension is 200000 microseconds, two ticks of 100 ms, so the next one is sent before the
  // last runs out.
  EXPECT_EQ(sent[1], "EXTEND_TIMEOUT_USEC=200000");
  // A server that never got the office must not report itself ready, even while stopping.
  for (const auto& s : sent) EXPECT_FALSE(s.starts_with("READY=1"));
}

TEST_F(ServeFixture, PortInUseNamesTheOption) {
  boost::asio::io_context io;
  // Port 0 binds a free port, and the acceptor keeps it taken until the test ends.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::tcp::v4(), 0});
  const auto port = std::to_string(taken.local_endpoint().port());
  auto args = base_args();
  args[6] = port;  // --http-port
  Server server(dir, args);
  EXPECT_EQ(server.wait_exit(), 69);
  EXPECT_NE(server.err().find("Port " + port + " is in use. Stop what is using it, or pass --http-port."),
            std::string::npos)
      << server.err();
}

TEST_F(ServeFixture, UnwritableLogFileEndsWith78) {
  tavrin_test::write_text(dir / "not-a-dir", "x");
  auto args = base_args();
  // The parent of the log path is a regular file, so opening it fails whatever rights the test
  // runs with.
  args.insert(args.end(), {"--log-file", (dir / "not-a-dir" / "server.log").string()});
  Server server(dir, args);
  EXPECT_EQ(server.wait_exit(), 78);
  EXPECT_TRUE(server.err().starts_with("Cannot write the log file ")) << server.err();
}

TEST_F(ServeFixture, ReplacedProgramFileRestartsWith75) {
  // The server runs from a copy, so that changing the file's time leaves the built program alone.
  const fs::path copy = dir / "tavrin-copy";
  fs::copy_file(tavrin_binary(), copy);
  auto args = base_args();
  args.push_back("--restart-on-update");
  Server server(dir, args, {}, copy);
  ASSERT_TRUE(server.wait_for("Serving Office on port")) << server.err();
  // Moving the modification time alone, with the content unchanged, is enough to count as an
  // update.
  fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(5));
  EXPECT_EQ(server.wait_exit(), 75);
  EXPECT_NE(server.err().find("The program file changed. Restarting."), std::string::npos);
}

TEST_F(ServeFixture, ScheduledBackupIsTakenAtOnceIntoADatedDirectory) {
  auto args = base_args();
  args.insert(args.end(), {"--backup-dir", (dir / "backups").string(), "--backup-every", "1h", "--backup-format", "json"});
  Server server(dir, args);
  // The interval is an hour but this wait lasts about 15 seconds, so the first backup cannot have
  // waited for the schedule.
  ASSERT_TRUE(server.wait_for("Backed up ")) << server.err();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
  int complete = 0;
  for (const auto& e : fs::directory_iterator(dir / "backups")) {
    const std::string name = e.path().filename().string();
    // The prefix has 14 characters, which leaves 16 for the date and time. Names of another length
    // are not counted as complete backups.
    if (name.starts_with("tavrin-backup-") && name.size() == 30) ++complete;
  }
  EXPECT_EQ(complete, 1) << server.err();
  EXPECT_NE(server.err().find("Backing up every 3600 s into "), std::string::npos);
}

}  // namespace
