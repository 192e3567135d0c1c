// zelkctl outbound / routing / config as a script runs them: text on
// standard input, one line of JSON on standard output, reasons on stderr.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/async/run.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/services/xray/session_config.hpp"
#include "support/zelkctl.hpp"

namespace zelk {
namespace {

using Json = nlohmann::ordered_json;

using CliRun = test::ZelkctlOutput;

CliRun zelkctl(const std::vector<std::string>& args, const std::string& input) {
  return test::zelkctlWithInput(args, input);
}

const char* kReality =
    "vless://00000000-0000-4000-8000-000000000001@r.example:443?security=reality&type=tcp"
    "&pbk=ppQ9FwLrLIa0AOrp1WvcyiaQ37vg2WSy_CD4bIdiTUw&sid=ab#Reality";
const char* kTrojan = "trojan://secret@t.example:8443?sni=t.example#Trojan";
// This link can be read, but the core does not accept its flow. It therefore tests the step after
// parsing, where a server is skipped with a reason.
const char* kBroken = "vless://u@b.example:443?flow=xtls-rprx-direct#Old";

TEST(CliOutbound, LinkToOutboundOrReason) {
  const CliRun ok = zelkctl({"outbound"}, std::string(kTrojan) + "\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The exact text is compared, so key order and compact form count. The link names no transport,
  // which gives "raw", and its sni becomes serverName.
  EXPECT_EQ(
      ok.out,
      R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":8443,)"
      R"("password":"secret"}]},"streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"t.example"}}})"
      "\n");
  EXPECT_EQ(Json::parse(zelkctl({"outbound", "--tag", "x"}, kTrojan).out)["tag"], "x");
  // Only the first "=" separates the option from its value, so the value may contain more of them.
  EXPECT_EQ(Json::parse(zelkctl({"outbound", "--tag=x=y"}, kTrojan).out)["tag"], "x=y");

  // Reasons in the terminal's language.
  struct Failure {
    const char *link, *en, *ru;
  };
  // "skipped" marks a link that was read but cannot be used, such as port 0 or an unsupported
  // protocol. "not parsed" marks one that could not be read at all: "abc" is no port number.
  const Failure failures[] = {
      {kBroken, "skipped: flow “xtls-rprx-direct” is not accepted by the core",
       "пропущен: flow «xtls-rprx-direct» не принимается ядром"},
      {"vless://u@h:0", "skipped: port 0 is outside 1–65535", "пропущен: порт 0 вне 1–65535"},
      {"tuic://u:p@h:1", "skipped: protocol not supported by Xray",
       "пропущен: протокол не поддерживается Xray"},
      {"vless://u@h:abc", "not parsed: FormatException", "не разобран: FormatException"},
  };
  for (const auto& failure : failures) {
    for (const auto& [lang, reason] :
         {std::pair{"en_US.UTF-8", failure.en}, std::pair{"ru_RU.UTF-8", failure.ru}}) {
      const CliRun run = test::zelkctlWithInput({"outbound"}, failure.link, lang);
      EXPECT_EQ(run.status, 1) << failure.link;
      EXPECT_EQ(run.out, "") << failure.link;
      // The reason is searched for inside the error output, because the command may write other
      // text around it.
      EXPECT_NE(run.err.find(reason), std::string::npos) << lang << ": " << run.err;
    }
  }
  EXPECT_EQ(zelkctl({"outbound", "--bogus"}, kTrojan).status, 2);
}

TEST(CliRouting, HeaderToProfile) {
  // The input uses the looser forms a header may have: a single word for the route order and a
  // list of addresses for a host. The profile turns them into a list and a single string.
  const CliRun ok = zelkctl(
      {"routing"},
      R"({"Name":"N","LastUpdated":86400,"RouteOrder":"direct","DnsHosts":{"a":["1.1.1.1"]}})");
  EXPECT_EQ(ok.status, 0) << ok.err;
  const Json profile = Json::parse(ok.out);
  EXPECT_EQ(profile["name"], "N");
  // 86400 seconds is exactly one day after the epoch, 2 January 00:00 UTC, which is 03:00 in
  // Moscow.
  EXPECT_EQ(profile["lastUpdated"], "1970-01-02T03:00:00.000");  // Moscow time
  EXPECT_EQ(profile["routeOrder"].dump(), R"(["direct"])");
  EXPECT_EQ(profile["hosts"].dump(), R"({"a":"1.1.1.1"})");
  const CliRun none = zelkctl({"routing"}, "not a profile");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

// The document equals what the service's configuration function writes for
// the same servers, read as subscription "s0".
std::string serviceConfig(const std::string& links, VpnSession session,
                          SessionConfigOptions options) {
  // The subscription id becomes part of each server's id, so it has to match the one the command
  // uses or the two documents would differ in their tags.
  ProfileOrigin origin;
  origin.subscriptionId = "s0";
  // Duplicates are dropped before the configuration is built, since two servers with one id would
  // also share one tag.
  session.servers = ProfileFactory::withoutDuplicateIds(ProfileFactory::fromAllKeys(links, origin));
  options.pin = false;
  // The command ends its output with a line feed, so one is added here to let the texts be
  // compared whole.
  return runUntilComplete(buildSessionConfig(std::move(session), std::move(options))).json + "\n";
}

TEST(CliConfig, SameDocumentAsTheService) {
  // The trojan link appears twice and the broken one once, so a single input covers both dropping
  // a duplicate and skipping an unusable server.
  const std::string links =
      std::string(kReality) + "\n" + kTrojan + "\n" + kBroken + "\n" + kTrojan + "\n";
  const std::string header =
      R"({"Name":"P","DirectSites":["geosite:cn","d.example"],"DirectIp":["geoip:cn"],)"
      R"("DomesticDNSIP":"77.88.8.8"})";
  // A server's tag is its profile id, so the tag is computed through the same factory and the same
  // origin instead of being written out by hand.
  const auto tagOf = [](const char* link) {
    ProfileOrigin origin;
    origin.subscriptionId = "s0";
    return ProfileFactory::fromAllKeys(link, origin).at(0).id;
  };

  VpnSession defaults;
  SessionConfigOptions plain;
  plain.tun = XrayTun::linux({}, false);
  const CliRun run = zelkctl({"config"}, links);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, serviceConfig(links, defaults, plain));
  // A skipped server is reported on standard error while the command still succeeds. This log line
  // is Russian even though the command's own errors follow the terminal's language.
  EXPECT_NE(run.err.find("Сервер «Old» пропущен: flow «xtls-rprx-direct» не принимается ядром"),
            std::string::npos);

  // Each option on the command line below needs its counterpart in these two objects; a new option
  // has to be added in both places.
  VpnSession chosen;
  chosen.selectedTag = tagOf(kTrojan);
  chosen.routingProfile = RoutingProfile::parseHeader(header);
  chosen.routing.mode = RoutingMode::subscription;
  chosen.routing.bypassLan = false;
  chosen.routing.blockAds = true;
  chosen.routing.blockQuic = true;
  SessionConfigOptions v6;
  v6.tun = XrayTun::linux({"192.0.2.53", "2001:db8::53"}, true);
  v6.stripGeo = true;
  // --bypass-lan is given a value, while --block-ads and --block-quic stand alone and mean true.
  // --upstream is repeated, and its order must match the list above.
  const CliRun full =
      zelkctl({"config", "--selected", tagOf(kTrojan), "--mode", "subscription", "--bypass-lan",
               "false", "--block-ads", "--block-quic", "--routing-header=" + header, "--upstream",
               "192.0.2.53", "--upstream", "2001:db8::53", "--ipv6", "--strip-geo"},
              links);
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, serviceConfig(links, chosen, v6));
  const Json document = Json::parse(full.out);
  // The selected server comes first although the reality link precedes it in the input.
  EXPECT_EQ(document["outbounds"][0]["protocol"], "trojan");
  EXPECT_EQ(document["outbounds"].size(),
            5u);  // two servers (duplicate dropped) and the fixed three
  // The header asks for geosite:cn and geoip:cn, so finding neither prefix in the output shows
  // that stripping reached the subscription's own rules too.
  EXPECT_EQ(full.out.find("geosite:"), std::string::npos);
  EXPECT_EQ(full.out.find("geoip:"), std::string::npos);

  VpnSession ru;
  ru.routing.mode = RoutingMode::ruDirect;
  ru.routingProfile = std::nullopt;  // an unreadable header is no profile
  // A header that cannot be read does not fail the command; the result is the same as with no
  // header.
  EXPECT_EQ(zelkctl({"config", "--mode", "ruDirect", "--routing-header", "%%%"}, links).out,
            serviceConfig(links, ru, plain));
}

TEST(CliConfig, FailuresPrintNothingOnStandardOutput) {
  // One server has an unaccepted flow and the other an unsupported protocol, so nothing remains to
  // build a configuration from.
  const CliRun none = zelkctl({"config"}, std::string(kBroken) + "\ntuic://u:p@h:1\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // In the terminal's language (English here), after the command's name and
  // without the error's text-form prefix; the log lines stay as they are.
  EXPECT_TRUE(
      none.err.starts_with("zelkctl config: None of the servers could be prepared for Xray\n"))
      << none.err;
  // Mode names are case-sensitive, "yes" is not an accepted boolean, and --upstream needs a value.
  // The link is usable, so the arguments alone cause status 2.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"config", "--mode", "RUDIRECT"},
                                             {"config", "--bypass-lan", "yes"},
                                             {"config", "--upstream"}}) {
    const CliRun usage = zelkctl(args, kTrojan);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
  }
}

}  // namespace
}  // namespace zelk
