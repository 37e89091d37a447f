// Picture previews: time (Google Benchmark) and peak memory (one process per preview), and the
// peak memory of storing a 100 MiB upload. See README.md.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/preview.hpp"
#include "media/store.hpp"
#include "media_support/image_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin_host::media;

// Measures board previews in two ways, as timed Google Benchmark runs and as the peak memory of a
// separate process, and also measures how far storing a large upload raises peak memory. The first
// argument of main selects a mode; without a matching mode the benchmarks run. Fixture pictures
// are generated on demand from a repeatable pattern and shared by the runs.
struct Fixture {
  const char* name;
  std::uint32_t width, height;
};
constexpr Fixture kFixtures[] = {
    {"12mp.jpg", 4000, 3000}, {"24mp.jpg", 6000, 4000}, {"12mp.png", 4000, 3000}, {"24mp.png", 6000, 4000}};

// Photograph-like content: smooth light, texture noise and hard edges, so codecs work as on a photo.
media_test::PixelFn photo(std::uint32_t w, std::uint32_t h) {
  // The returned function copies only the shared_ptr, so copies of it use one table that lives as
  // long as they do. The fixed seed makes each run draw the same picture.
  auto noise = std::make_shared<std::vector<std::uint8_t>>(1 << 16);
  std::mt19937 rng(42);
  for (auto& v : *noise) v = static_cast<std::uint8_t>(rng() % 24);
  return [=](std::uint32_t x, std::uint32_t y) {
    const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
    // The mask keeps the index inside the 65,536 entries, so unsigned wraparound does no harm. For
    // x = 0, y = 1 the index is 104729 - 65536 = 39193.
    const std::uint8_t n = (*noise)[(x * 7919u + y * 104729u) & 0xFFFF];
    // Divides the picture into cells of 173 by 211 pixels and picks those whose column and row sum
    // to a multiple of five, such as (0,0), (1,4) and (5,0).
    const bool edge = ((x / 173) + (y / 211)) % 5 == 0;
    const auto c = [&](double v) { return static_cast<std::uint16_t>(std::clamp(v * 200.0 + n, 0.0, 255.0)); };
    if (edge) return media_test::Rgba{c(0.9), c(0.85 * fy), c(0.2), 255};
    return media_test::Rgba{c(0.3 + 0.6 * fx), c(0.2 + 0.7 * fy), c(0.8 - 0.5 * fx * fy), 255};
  };
}

void make_fixtures(const fs::path& dir) {
  fs::create_directories(dir);
  for (const Fixture& f : kFixtures) {
    const fs::path path = dir / f.name;
    // Only existence is checked, so after a change to photo or to a fixture's size the old files
    // must be deleted by hand.
    if (fs::exists(path)) continue;
    std::fprintf(stderr, "writing %s\n", path.c_str());
    if (path.extension() == ".jpg") {
      media_test::write_jpeg_file(path, f.width, f.height, photo(f.width, f.height), media_test::JpegOptions());
    } else {
      media_test::write_png_file(path, f.width, f.height, photo(f.width, f.height));
    }
  }
}

// Set by main before any benchmark runs and read by BM_Preview.
fs::path g_fixtures;

void BM_Preview(benchmark::State& state, std::string name) {
  const fs::path source = g_fixtures / name;
  const fs::path out = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()));
  fs::create_directories(out);
  for (auto _ : state) {
    if (!make_board_preview(out, "benchpics00", source, kBoardPreviewSide)) state.SkipWithError("no preview");
  }
  fs::remove_all(out);
}

// Runs a command, returns wall milliseconds and peak resident KiB of the child.
int measure(char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv);
    // Reached only if exec failed. The child then leaves with _exit so that it does not flush
    // stdio buffers copied from the parent.
    std::perror("exec");
    ::_exit(127);
  }
  int status = 0;
  // wait4 fills this for the one child it reaped, so the peak excludes this process; on Linux
  // ru_maxrss is in KiB.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("wall_ms=%.1f maxrss_kib=%ld status=%d\n", ms, usage.ru_maxrss, WEXITSTATUS(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// VmHWM is the kernel's high-water mark of resident memory, in KiB. Skipping the six characters of
// the label leaves the number for stol, which ignores the spaces before it and stops at the unit.
// Returns -1 if the line is not found.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Produces a fixed number of bytes without ever holding them, so the memory measured belongs to
// the storing side. Once left_ reaches zero, read returns 0.
class Synthetic final : public ByteSource {
 public:
  explicit Synthetic(std::uint64_t total) : left_(total) {}
  std::expected<std::size_t, tavrin_host::IoError> read(std::span<std::byte> into) override {
    // Pieces the size a socket read typically yields.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({left_, into.size(), 16384}));
    std::memset(into.data(), 0x5A, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

int upload_memory(const fs::path& office) {
  // The high-water mark never falls on its own, so the difference shows only growth beyond what
  // the process had already reached.
  const long idle = peak_kib();
  Synthetic source(kUploadLimit);
  auto item = save_media(office, MediaScope::board("benchboard"), "big.bin", "application/octet-stream", source,
                         kUploadLimit);
  const long after = peak_kib();
  if (!item) {
    std::fprintf(stderr, "%s\n", item.error().text().c_str());
    return 1;
  }
  std::printf("upload of %llu bytes: peak before %ld KiB, after %ld KiB, growth %ld KiB\n",
              static_cast<unsigned long long>(item->size), idle, after, after - idle);
  fs::remove_all(office / "boards" / "benchboard");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-fixtures" && argc == 3) {
    make_fixtures(argv[2]);
    return 0;
  }
  if (mode == "once" && argc == 5) {
    return make_board_preview(argv[4], "benchpics00", argv[2], static_cast<unsigned>(std::stoul(argv[3]))) ? 0 : 1;
  }
  // Everything after "measure" is the command to run, so this program can measure its own "once"
  // mode in a fresh process.
  if (mode == "measure" && argc > 2) return measure(argv + 2);
  if (mode == "upload-memory" && argc == 3) return upload_memory(argv[2]);

  // Otherwise: --fixtures=DIR plus Google Benchmark's own flags.
  std::vector<char*> rest = {argv[0]};
  g_fixtures = fs::temp_directory_path() / "tavrin-media-bench";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
      g_fixtures = argv[i] + 11;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Written before the benchmarks are registered and run, so generating pictures never counts as
  // preview time.
  make_fixtures(g_fixtures);
  for (const Fixture& f : kFixtures)
    benchmark::RegisterBenchmark(("preview_2048/" + std::string(f.name)).c_str(), BM_Preview, std::string(f.name))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  // Initialize takes the count by pointer because it removes the flags it recognises from the
  // array.
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
