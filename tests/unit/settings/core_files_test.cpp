// What the core's capability attribute says, and how paths are quoted for a
// terminal.
#include "core/features/settings/core_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/temp_dir.hpp"

namespace zelk {
namespace {

// A "security.capability" value: magic and flags, then permitted and
// inheritable words (two pairs from revision 2 on, and the root id in 3).
std::string capability(uint32_t magic, uint32_t permitted, int pairs, bool rootId = false) {
  std::string value;
  // Appends the word lowest byte first, whatever the machine's own byte order: 0x02000001 becomes
  // 01 00 00 02.
  auto word = [&value](uint32_t w) {
    for (int i = 0; i < 4; ++i) value += static_cast<char>((w >> (8 * i)) & 0xFF);
  };
  word(magic);
  word(permitted);
  word(0);
  // The second pair carries the high capability bits, none of which are used here. The value is
  // thus 12 bytes long with one pair, 20 with two and 24 with the root id.
  for (int i = 1; i < pairs; ++i) {
    word(0);
    word(0);
  }
  if (rootId) word(0);
  return value;
}

constexpr uint32_t kTunnel = (1u << 12) | (1u << 13) | (1u << 10);  // admin, raw, bind
// The flag is the lowest bit of the first word, next to the revision in the top byte. Without it
// the permitted bits do not count.
constexpr uint32_t kEffective = 0x1;

TEST(CoreFilesTest, CapabilitiesCoverTheTunnelOnlyWhenAllThreeAreEffective) {
  struct Case {
    const char* name;
    std::string value;
    bool covers;
  };
  // An extra capability, bit 1 in the revision 3 row, does no harm, but one missing bit does. The
  // truncated row keeps 12 of 20 bytes: enough for revision 1 but too short for the revision 2 it
  // declares.
  const Case cases[] = {
      {"revision 2", capability(0x02000000 | kEffective, kTunnel, 2), true},
      {"revision 3", capability(0x03000000 | kEffective, kTunnel | (1u << 1), 2, true), true},
      {"revision 1", capability(0x01000000 | kEffective, kTunnel, 1), true},
      {"not effective", capability(0x02000000, kTunnel, 2), false},
      {"no raw sockets", capability(0x02000000 | kEffective, kTunnel & ~(1u << 13), 2), false},
      {"truncated", capability(0x02000000 | kEffective, kTunnel, 2).substr(0, 12), false},
      {"unknown revision", capability(0x07000000 | kEffective, kTunnel, 2), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CoreFiles::capabilitiesCover(c.value), c.covers) << c.name;

  test::TempDir dir;
  test::writeFile(dir.file("xray"), "");
  // A file without the attribute and a file that does not exist both give a plain false.
  EXPECT_FALSE(CoreFiles::hasCapabilities(dir.file("xray"))) << "no attribute";
  EXPECT_FALSE(CoreFiles::hasCapabilities(dir.file("missing")));
}

TEST(CoreFilesTest, PathsAreQuotedOnlyWhenTheShellWouldSplitOrExpandThem) {
  // Inside single quotes the shell expands nothing, so only a quote needs care: it closes the
  // string, adds an escaped quote and opens a new string. An empty path becomes '' because it
  // would otherwise vanish as an argument.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ann/.local/share/com.dovovur.app/xray/xray",
       "/home/ann/.local/share/com.dovovur.app/xray/xray"},
      {"/home/ann/my apps/xray", "'/home/ann/my apps/xray'"},
      {"/opt/it's/xray", "'/opt/it'\\''s/xray'"},
      {"/tmp/$(reboot)/`id`;x", "'/tmp/$(reboot)/`id`;x'"},
      {"", "''"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(CoreFiles::shellQuote(path), quoted);
  EXPECT_EQ(CoreFiles::setcapCommand("/a b/xray"),
            "sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep '/a b/xray'");
}

}  // namespace
}  // namespace zelk
