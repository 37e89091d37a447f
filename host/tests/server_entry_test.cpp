/*
 * Checks nvidia_driver_present against small made-up system trees in a TempDir, passed as the root
 * directory, so the result does not depend on the machine's own hardware.
 */
#include "server/entry.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;
using tavrin_test::write_text;

void vendor(const TempDir& root, const std::string& card, const std::string& content) {
  fs::create_directories(root / "sys/class/drm" / card / "device");
  write_text(root / "sys/class/drm" / card / "device/vendor", content);
}

TEST(NvidiaProbe, Markers) {
  // Each marker is enough alone, and its existence is what counts, since the files are empty.
  for (const char* marker : {"proc/driver/nvidia/version", "sys/module/nvidia", "sys/module/nvidia_drm"}) {
    TempDir root;
    fs::create_directories((root / marker).parent_path());
    write_text(root / marker, "");
    EXPECT_TRUE(nvidia_driver_present(root.path())) << marker;
  }
  TempDir empty;
  EXPECT_FALSE(nvidia_driver_present(empty.path()));
}

TEST(NvidiaProbe, VendorFiles) {
  struct Case {
    const char* content;
    bool hit;
  };
  const Case cases[] = {
      {"0x10de\n", true}, {"0x10DE", true}, {"0X10de", true}, {" 0x10de \t", true},
      {"0x10de1", false}, {"10de", false},  {"0x8086\n", false}, {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    TempDir root;
    // A card of another vendor is always there, so it must neither count as a hit nor hide card0.
    // The value is compared whole, ignoring case and outer spaces: "0x10de1" fails.
    vendor(root, "card1", "0x8086\n");
    vendor(root, "card0", c.content);
    EXPECT_EQ(nvidia_driver_present(root.path()), c.hit) << c.content;
  }
}

}  // namespace
}  // namespace tavrin_host::server
