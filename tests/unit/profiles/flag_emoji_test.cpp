/*
 * Checks how a server gets the name shown to the user and its country, from flags in its name and
 * codes in its host. Text without a complete flag and hosts without a code are covered too, as is
 * which source wins when both give a country.
 */
#include "core/features/profiles/flag_emoji.hpp"

#include <gtest/gtest.h>

namespace zelk {
namespace {

const std::string kDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kNl = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";
const std::string kGb = "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7";
const std::string kGlobe = "\xF0\x9F\x8C\x90";
// The first half of kDe, used as an incomplete flag.
const std::string kRegionalD = "\xF0\x9F\x87\xA9";

Profile named(const std::string& name, const std::string& host = "x.example",
              ProfileProtocol protocol = ProfileProtocol::vless) {
  Profile p;
  p.name = name;
  p.host = host;
  p.protocol = protocol;
  return p;
}

TEST(ServerNames, DisplayName) {
  EXPECT_EQ(displayNameFor(named(kDe + "  Frankfurt   1 ")), "Frankfurt 1");
  EXPECT_EQ(displayNameFor(named(kDe)), "VLESS");
  EXPECT_EQ(displayNameFor(named(" \xC2\xA0", "h", ProfileProtocol::hysteria2)), "Hysteria2");
  // The lone half flag vanishes without leaving a space, while tab and newline each become one.
  EXPECT_EQ(displayNameFor(named("A" + kRegionalD + "B\t|\nC")), "AB | C");
}

TEST(ServerNames, FlagForHost) {
  struct Case {
    const char* host;
    std::string flag;
  };
  // A code may end a longer word, as in "fastnl", but "de1" does not count. With two codes,
  // "x.nl.de.example" gives kNl.
  const Case cases[] = {
      {"srv-de.example.com", kDe},
      {"a.uk.example", kGb},
      {"a.info.example", "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3"},
      {"NODE.EXAMPLE.NL", kNl},
      {"de1.example.com", kGlobe},
      {"fastnl", kNl},
      {"x.nl.de.example", kNl},
      {"", kGlobe},
      {"2001:db8::de", kDe},
  };
  for (const auto& c : cases) EXPECT_EQ(flagEmojiForHost(c.host), c.flag) << c.host;
}

TEST(ServerNames, CodesFromFlags) {
  EXPECT_EQ(codeFromFlag(kDe), "DE");
  EXPECT_FALSE(codeFromFlag(kGlobe));
  EXPECT_FALSE(codeFromFlag(kDe + " "));
  EXPECT_FALSE(codeFromFlag(kRegionalD));
  EXPECT_EQ(codeFromText("Server " + kNl + " 1"), "NL");
  EXPECT_FALSE(codeFromText(kRegionalD + "E"));
  // The half flag is skipped, and the first complete flag wins over the one after it.
  EXPECT_EQ(codeFromText(kRegionalD + " " + kGb + kDe), "GB");
  EXPECT_FALSE(codeFromText(""));
}

TEST(ServerNames, CountryCodePrefersTheHost) {
  // "de1" gives no code, so the flag in the name decides.
  EXPECT_EQ(countryCodeFor(named(kNl + " Amsterdam", "de1.example.com")), "NL");
  EXPECT_EQ(countryCodeFor(named(kNl + " Amsterdam", "srv.example.de")), "DE");
  EXPECT_FALSE(countryCodeFor(named("Amsterdam", "de1.example.com")));
}

}  // namespace
}  // namespace zelk
