// ycrdt-tool run as a process on real files: the B4 states, update streams in every framing, and
// its failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared_data.hpp"
#include "ycrdt/doc.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Resolves the running test binary through /proc, so this needs Linux but no particular working
// directory. The tool is expected one level above the test's directory: build/tests/x leads to
// build/ycrdt-tool.
fs::path tool_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ycrdt-tool"; }

// status is the exit code, or -1 if the command could not be started or did not exit normally.
struct Run {
  int status;
  std::string out;
};

Run run_tool(const std::string& args) {
  // The command goes through a shell, so args may hold redirections, and callers have to quote
  // their paths. Error output is dropped, so out holds standard output alone.
  const std::string cmd = "'" + tool_path().string() + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Run r{-1, {}};
  if (p == nullptr) return r;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output has been read to its end by now; closing the pipe earlier would break the tool's
  // remaining writes.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string hex(const Bytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("ycrdt-tool-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& data) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
    return p;
  }
  fs::path write_text(const std::string& name, const std::string& text) {
    return write(name, Bytes(text.begin(), text.end()));
  }

  // Three updates of one client, the second one depending on the first.
  static std::vector<Bytes> edits() {
    ycrdt::Doc doc(ycrdt::DocOptions{7, true, ""});
    std::vector<Bytes> updates;
    // The observer runs once for each transaction below. The updates follow on in client 7's
    // clock: "hello" takes 0 to 4, " world" 5 to 10, and the map entry 11.
    doc.observe_update_v1([&](std::span<const uint8_t> u, const ycrdt::Doc&) { updates.emplace_back(u.begin(), u.end()); });
    {
      auto txn = doc.transact();
      doc.get_text("t").insert(txn, 0, "hello");
    }
    {
      auto txn = doc.transact();
      doc.get_text("t").insert(txn, 5, " world");
    }
    {
      auto txn = doc.transact();
      doc.get_map("m").set(txn, "k", ycrdt::Any(int64_t{1}));
    }
    return updates;
  }

  fs::path dir_;
};

TEST_F(Tool, ReadsBothB4StatesToTheSameTextAndStateVector) {
  const fs::path data = ycrdt_test::yjs_data_dir();
  const auto from_yjs = run_tool("json --text text --format=raw '" + (data / "b4-state-v1-from-yjs.bin").string() + "'");
  const auto from_yrs = run_tool("json --text text --format=raw '" + (data / "b4-state-v1-from-yrs.bin").string() + "'");
  ASSERT_EQ(from_yjs.status, 0);
  EXPECT_EQ(from_yjs.out, from_yrs.out);
  // Two runs that both failed to read the text could also agree, so the size and the start are
  // checked too.
  EXPECT_GT(from_yjs.out.size(), 100000u);
  EXPECT_TRUE(from_yjs.out.starts_with(R"({"text":"\\documentclass)"));

  const auto sv_yjs = run_tool("sv --format=raw '" + (data / "b4-state-v1-from-yjs.bin").string() + "'");
  const auto sv_yrs = run_tool("sv --format=raw '" + (data / "b4-state-v1-from-yrs.bin").string() + "'");
  // One client each (their ids differ), with the same number of structs.
  EXPECT_EQ(sv_yjs.out, "{\"123456789\":182315}\n");
  EXPECT_EQ(sv_yrs.out, "{\"182476973021437\":182315}\n");
  // Against its own state vector no struct is missing; the delete set always goes along.
  const auto sv_hex = run_tool("sv --hex --format=raw '" + (data / "b4-state-v1-from-yjs.bin").string() + "'");
  // The last character of the hex output is a newline, which would end the shell command in the
  // middle, so it is cut off.
  const auto diff = run_tool("diff " + sv_hex.out.substr(0, sv_hex.out.size() - 1) + " --format=raw '" +
                             (data / "b4-state-v1-from-yjs.bin").string() + "'");
  ASSERT_EQ(diff.status, 0);
  // The output is hex, and a leading 00 is a count of zero clients with structs; the rest is the
  // delete set.
  EXPECT_TRUE(diff.out.starts_with("00")) << diff.out.substr(0, 40);
  EXPECT_GT(diff.out.size(), 1000u);
}

TEST_F(Tool, EveryFramingGivesTheSameDocument) {
  const auto updates = edits();
  Bytes varbuf;
  std::string hex_lines = "# three updates\n";
  for (const auto& u : updates) {
    ycrdt::Encoder e;
    // Puts the byte length in front of the update, which is how the tool splits a file when no
    // --format is given.
    e.write_var_uint8_array(u);
    varbuf.insert(varbuf.end(), e.data().begin(), e.data().end());
    // The comment line at the top and the blank line after each update must be skipped by the hex
    // reader.
    hex_lines += hex(u) + "\n\n";
  }
  const auto a = write("a.bin", varbuf);
  const auto h = write_text("a.hex", hex_lines);
  const std::string want = R"({"t":"hello world","m":{"k":1}})" "\n";
  EXPECT_EQ(run_tool("json --text t --map m '" + a.string() + "'").out, want);
  EXPECT_EQ(run_tool("json --text t --map m --format=hex '" + h.string() + "'").out, want);
  const auto raw = run_tool("json --text t --map m --format=raw '" + write("0", updates[0]).string() + "' '" +
                            write("1", updates[1]).string() + "' '" + write("2", updates[2]).string() + "'");
  EXPECT_EQ(raw.out, want);
  EXPECT_EQ(run_tool("json --text t --map m - < '" + a.string() + "'").out, want);
}

TEST_F(Tool, UpdatesOutOfOrderWaitAndTheStateCarriesThem) {
  const auto updates = edits();
  const auto second = write("1", updates[1]);
  const auto first = write("0", updates[0]);
  // The second update starts at clock 5, and the document knows nothing of client 7, so it stays
  // pending and creates no root.
  EXPECT_EQ(run_tool("info --format=raw '" + second.string() + "'").out,
            R"({"updates":1,"refused":0,"pending":true,"complete":false,"roots":[]})" "\n");
  // The state of a document with only the second update still holds it: with the first it loads whole.
  const auto state = write("state", Bytes());
  ASSERT_EQ(run_tool("state --out '" + state.string() + "' --format=raw '" + second.string() + "'").status, 0);
  // Both load orders are tried, as the waiting update may come before or after the one it needs.
  EXPECT_EQ(run_tool("json --text t --format=raw '" + first.string() + "' '" + state.string() + "'").out,
            R"({"t":"hello world"})" "\n");
  EXPECT_EQ(run_tool("json --text t --format=raw '" + state.string() + "' '" + first.string() + "'").out,
            R"({"t":"hello world"})" "\n");
}

TEST_F(Tool, FailuresHaveTheirStatus) {
  // Read as a varuint this is one huge count with nothing behind it.
  const auto bad = write("bad", Bytes{0xFF, 0xFF, 0xFF, 0x7A});
  const auto good = write("good", edits()[0]);
  struct Case {
    std::string args;
    int status;
  };
  // Status 2 is for a wrong command line, 1 for input that cannot be read or applied, and 0 for
  // success. "zz" is not hex at all and gives 2, while 0102 is hex but ends before the clock of
  // its one entry and gives 1. With --keep-going a refused update does not fail the run.
  const std::vector<Case> cases = {
      {"", 2},
      {"nonsense", 2},
      {"json", 2},
      {"diff", 2},
      {"diff zz", 2},
      {"state --format=nope", 2},
      {"state /nonexistent/file", 1},
      {"state --format=raw '" + bad.string() + "'", 1},
      {"info --keep-going --format=raw '" + bad.string() + "' '" + good.string() + "'", 0},
      {"diff 0102 --format=raw '" + good.string() + "'", 1},
      {"--help", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Empty standard input keeps a case that reads it from waiting.
    EXPECT_EQ(run_tool(c.args + " < /dev/null").status, c.status);
  }
  EXPECT_EQ(run_tool("info --keep-going --format=raw '" + bad.string() + "' '" + good.string() + "'").out,
            R"({"updates":2,"refused":1,"pending":false,"complete":true,"roots":["t"]})" "\n");
}

TEST_F(Tool, BenchReplaysATrace) {
  // A patch is a position, a count to delete and a text to insert: "hello" becomes "hxllo" when
  // one character at 1 is replaced, then "hxllo!" with an insert at 5.
  const auto trace = write_text(
      "trace.json",
      R"({"startContent":"","endContent":"hxllo!","txns":[{"patches":[[0,0,"hello"]]},{"patches":[[1,1,"x"]]},)"
      R"({"patches":[[5,0,"!"]]}]})");
  const auto r = run_tool("bench '" + trace.string() + "' --runs 1");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"("patches":3)"), std::string::npos) << r.out;
  // The replay ends with "yes", not the "no" that the trace declares, and the mismatch has to fail
  // the run.
  const auto wrong = write_text("wrong.json", R"({"endContent":"no","txns":[{"patches":[[0,0,"yes"]]}]})");
  EXPECT_EQ(run_tool("bench '" + wrong.string() + "' --runs 1").status, 1);
}

}  // namespace
