// zelkctl classify / parse / headers / name, run as a person or a script runs
// them: text on standard input, one line of JSON on standard output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/utils/base64.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

using CliRun = test::ZelkctlOutput;

// The default locale names no language, and the names then come out in English; a test passes
// another locale to see the language follow it.
CliRun zelkctl(const std::vector<std::string>& args, const std::string& input,
               const char* lang = "C.UTF-8") {
  return test::zelkctlWithInput(args, input, lang);
}

// One line of compact JSON and a line feed.
Json oneLine(const CliRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\n"));
  // The first line feed must also be the last character, which rules out indented JSON. For empty
  // output size() - 1 wraps to npos and equals the failed search, so it is the check above that
  // catches that case.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  // The checks above do not stop the test. Output that is not JSON makes this throw, which gtest
  // reports as a failure of the calling test.
  return Json::parse(run.out);
}

// Every option also takes the form "--name=value"; a date that does not
// exist is a usage error, not the next day.
TEST(Zelkctl, OptionsAndDates) {
  // 2024 is a leap year, so 29 February is accepted here, while the same day in 2025 is refused
  // below.
  const Json list =
      oneLine(zelkctl({"parse", "--subscription-id=s1", "--expires=2024-02-29T10:00", "--lang=ru"},
                      "trojan://p@h:1"));
  EXPECT_EQ(list[0]["subscriptionId"], "s1");
  EXPECT_EQ(list[0]["expiresAt"], "2024-02-29T10:00:00.000");
  EXPECT_EQ(list[0]["name"], "Новый профиль");
  // Each entry breaks one limit: day, month, hour, minute, second or zone offset. Hour 24 is
  // refused as well, not read as midnight of the next day.
  for (const char* date : {"2025-02-29T10:00", "2025-04-31", "2025-13-01", "2025-01-01T24:00",
                           "2025-01-01T10:60", "2025-01-01T10:00:61", "2025-01-01T10:00+25:00"}) {
    const CliRun run = zelkctl({"parse", std::string("--expires=") + date}, "trojan://p@h:1");
    // Status 2 means the command line was wrong; status 1 is kept for input that could not be
    // used.
    EXPECT_EQ(run.status, 2) << date;
    EXPECT_EQ(run.out, "") << date;
  }
  EXPECT_EQ(zelkctl({"parse", "--lang"}, "trojan://p@h:1").status, 2);
  EXPECT_EQ(zelkctl({"parse", "--nope=1"}, "trojan://p@h:1").status, 2);
}

// A port the core cannot use makes a link no server when it is read.
TEST(Zelkctl, PortsOutsideTheRangeAreNoServers) {
  // 0 and 65536 are the nearest values outside the range, and 65535 below is the largest one still
  // accepted.
  for (const char* link :
       {"trojan://p@h:0", "trojan://p@h:65536", "vless://u@h:70000#A", "hy2://p@h:99999"}) {
    const CliRun run = zelkctl({"parse"}, link);
    EXPECT_EQ(run.status, 1) << link;
    EXPECT_EQ(run.out, "") << link;
  }
  EXPECT_EQ(oneLine(zelkctl({"parse"}, "trojan://p@h:65535"))[0]["port"], 65535);
}

TEST(Zelkctl, Classify) {
  // Surrounding blanks and the line feed are trimmed from the value. The raw text is compared, so
  // the key order counts too.
  EXPECT_EQ(zelkctl({"classify"}, " hy2://p@h:1 \n").out,
            "{\"type\":\"hy2\",\"value\":\"hy2://p@h:1\"}\n");
  EXPECT_EQ(oneLine(zelkctl({"classify"}, "happ://add/vless%3A%2F%2Fu%40h%3A1"))["value"],
            "vless://u@h:1");
  EXPECT_EQ(oneLine(zelkctl({"classify"}, "hello"))["type"], "unknown");
  // Empty input is still classified and exits with 0; only a link that cannot be decoded, as
  // below, fails.
  EXPECT_EQ(oneLine(zelkctl({"classify"}, ""))["value"], "");
  // The byte FF cannot occur in UTF-8, and the JSON output must be valid text, so it comes out as
  // the replacement character U+FFFD.
  EXPECT_EQ(oneLine(zelkctl({"classify"}, "https://x\xFF.example"))["value"],
            "https://x\xEF\xBF\xBD.example");
  const CliRun bad = zelkctl({"classify"}, "happ://add/%zz");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("zelkctl classify: ")) << bad.err;
  // The reason follows the command's name directly, without the prefix of the error's text form.
  EXPECT_EQ(bad.err.find("Exception: "), std::string::npos) << bad.err;
}

TEST(Zelkctl, ParsePrintsTheStoredForm) {
  // Two links to the same server that differ only in the name after "#", wrapped in base64 as one
  // body.
  const std::string body = base64::encode("vless://u@h.example:443#A\nvless://u@h.example:443#B\n");
  const Json list = oneLine(zelkctl({"parse", "--subscription-id", "s1", "--subscription-url",
                                     "https://sub", "--expires", "2025-03-01T11:05:00+00:00"},
                                    body));
  ASSERT_EQ(list.size(), 2u);  // duplicates included
  // The id is built from the subscription id, protocol, host with dots turned into dashes, port
  // and user. The name A is not part of it.
  EXPECT_EQ(list[0]["id"], "s1-vless-h-example-443-u-");
  EXPECT_EQ(list[1]["name"], "B");
  // 11:05 UTC is printed as 14:05, three hours ahead and without an offset. A date given without a
  // zone, as further below, is kept unshifted.
  EXPECT_EQ(list[0]["expiresAt"], "2025-03-01T14:05:00.000");
  EXPECT_EQ(list[0]["subscriptionUrl"], "https://sub");

  EXPECT_EQ(oneLine(zelkctl({"parse"}, "trojan://p@h:1"))[0]["name"], "New profile");
  EXPECT_EQ(oneLine(zelkctl({"parse", "--lang", "ru"}, "trojan://p@h:1"))[0]["name"],
            "Новый профиль");
  // Without --lang the language comes from the locale of the process.
  EXPECT_EQ(oneLine(zelkctl({"parse"}, "trojan://p@h:1", "ru_RU.UTF-8"))[0]["name"],
            "Новый профиль");
  EXPECT_EQ(
      oneLine(zelkctl({"parse", "--expires", "2025-03-01"}, "trojan://p@h:1"))[0]["expiresAt"],
      "2025-03-01T00:00:00.000");

  const CliRun none = zelkctl({"parse"}, "nothing here");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // Refused in turn: fractional seconds, a blank instead of "T", month 13, a missing value, an
  // unsupported language, an unknown option and a stray argument. The link on standard input is
  // valid, so status 2 can only come from the arguments.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"parse", "--expires", "2025-03-01T11:05:00.5"},
                                             {"parse", "--expires", "2025-03-01 11:05"},
                                             {"parse", "--expires", "2025-13-01"},
                                             {"parse", "--expires"},
                                             {"parse", "--lang", "de"},
                                             {"parse", "--verbose"},
                                             {"classify", "x"}}) {
    const CliRun usage = zelkctl(args, "trojan://p@h:1");
    EXPECT_EQ(usage.status, 2) << args.back();
    EXPECT_EQ(usage.out, "");
  }
}

TEST(Zelkctl, Headers) {
  // The title appears twice to show that the last one wins. Its value contains a colon, so a line
  // must be split at the first colon only.
  const Json meta = oneLine(zelkctl({"headers"},
                                    "HTTP/1.1 200 OK\r\n"
                                    "Profile-Title: base64:" +
                                        base64::encode("Профи") +
                                        "\r\n"
                                        "subscription-userinfo: upload=1; expire=100\r\n"
                                        "Profile-Title: later: wins\r\n"
                                        "\r\n"));
  EXPECT_EQ(meta["title"], "later: wins");
  // 100 seconds after the epoch is 00:01:40 UTC, printed three hours ahead as 03:01:40.
  EXPECT_EQ(meta["expiresAt"], "1970-01-01T03:01:40.000");
  EXPECT_EQ(meta["uploadBytes"], 1);
  EXPECT_EQ(zelkctl({"headers"}, "no header here\n").status, 1);
  // This expiry lies more than 300,000 years ahead and cannot be written as a four-digit year; the
  // command fails instead of printing a wrong date.
  const CliRun far = zelkctl({"headers"}, "subscription-userinfo: expire=9999999999999\n");
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.out, "");
}

TEST(Zelkctl, Name) {
  const Json named = oneLine(
      zelkctl({"name"}, R"({"name":"🇳🇱  Amsterdam  2","host":"x.example","protocol":"trojan"})"));
  // The flag supplies the country code and is removed from the name, and runs of blanks shrink to
  // one.
  EXPECT_EQ(named["displayName"], "Amsterdam 2");
  EXPECT_EQ(named["countryCode"], "NL");
  const Json untitled = oneLine(zelkctl({"name"}, R"({"host":"x.example"})"));
  // The host does not stand in for a missing name.
  EXPECT_EQ(untitled["displayName"], "Untitled");
  EXPECT_TRUE(untitled["countryCode"].is_null());
  // Covers JSON that is not an object, text that is not JSON, and a field of the wrong type.
  for (const char* input : {"[]", "not json", R"({"name":5})"}) {
    const CliRun refused = zelkctl({"name"}, input);
    EXPECT_EQ(refused.status, 1) << input;
    EXPECT_TRUE(refused.err.starts_with("zelkctl name: ")) << refused.err;
    EXPECT_EQ(refused.err.find("Exception: "), std::string::npos) << refused.err;
  }
}

TEST(Zelkctl, HelpNamesEveryCommand) {
  const CliRun help = zelkctl({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"classify", "parse", "headers", "name", "--expires", "--lang"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace zelk
