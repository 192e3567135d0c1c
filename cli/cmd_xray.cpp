// zelkctl outbound / routing / config: what the core gets from a link, a
// routing header and a whole subscription, exactly as a connect builds it.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/command.hpp"
#include "core/async/run.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/services/xray/session_config.hpp"
#include "core/services/xray/xray_compat.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/utils/logger.hpp"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string compact(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "zelkctl %s: %s\n", command, message.c_str());
  return kExitNothing;
}

// "--name value" options and bare "--flag"s; repeated values are all kept.
struct Args {
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;
  std::string error;

  static Args read(const std::vector<std::string>& args, const std::set<std::string>& valued,
                   const std::set<std::string>& bare) {
    Args out;
    for (size_t i = 0; i < args.size() && out.error.empty(); ++i) {
      const std::string& name = args[i];
      if (bare.count(name)) {
        out.flags.insert(name);
      } else if (!valued.count(name)) {
        out.error = "unknown argument: " + name;
      } else if (i + 1 >= args.size()) {
        out.error = name + " needs a value";
      } else {
        out.values[name].push_back(args[++i]);
      }
    }
    return out;
  }

  std::optional<std::string> last(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
};

int outbound(const std::vector<std::string>& argv) {
  const Args args = Args::read(argv, {"--tag"}, {});
  if (!args.error.empty()) return usageError("outbound", args.error);
  try {
    const auto built =
        XrayOutbound::fromLink(readStdinUtf8(), args.last("--tag").value_or("proxy"));
    if (!built) return fail("outbound", "пропущен: протокол не поддерживается Xray");
    if (auto reason = XrayCompat::rejection(*built))
      return fail("outbound", "пропущен: " + *reason);
    printLine(compact(*built));
    return kExitOk;
  } catch (const std::exception& e) {
    return fail("outbound", std::string("не разобран: ") + e.what());
  }
}

int routing(const std::vector<std::string>& argv) {
  if (!argv.empty()) return usageError("routing", "takes no arguments");
  const auto profile = RoutingProfile::parseHeader(readStdinUtf8());
  if (!profile) return fail("routing", "the text carries no routing profile");
  printLine(compact(profile->toJson()));
  return kExitOk;
}

std::optional<RoutingSettings> settingsFrom(const Args& args, std::string& error) {
  RoutingSettings settings;
  if (const auto mode = args.last("--mode")) {
    const auto parsed = routingModeFromName(*mode);
    if (!parsed) {
      error = "--mode takes subscription or ruDirect";
      return std::nullopt;
    }
    settings.mode = *parsed;
  }
  if (const auto bypass = args.last("--bypass-lan")) {
    if (*bypass != "true" && *bypass != "false") {
      error = "--bypass-lan takes true or false";
      return std::nullopt;
    }
    settings.bypassLan = *bypass == "true";
  }
  settings.blockAds = args.flags.count("--block-ads") > 0;
  settings.blockQuic = args.flags.count("--block-quic") > 0;
  return settings;
}

ProfileOrigin subscriptionS0() {
  ProfileOrigin origin;
  origin.subscriptionId = "s0";
  return origin;
}

int config(const std::vector<std::string>& argv) {
  const Args args =
      Args::read(argv, {"--selected", "--mode", "--bypass-lan", "--routing-header", "--upstream"},
                 {"--block-ads", "--block-quic", "--ipv6", "--pin", "--strip-geo"});
  if (!args.error.empty()) return usageError("config", args.error);
  std::string error;
  const auto settings = settingsFrom(args, error);
  if (!settings) return usageError("config", error);

  VpnSession session;
  session.servers = ProfileFactory::withoutDuplicateIds(
      ProfileFactory::fromAllKeys(readStdinUtf8(), subscriptionS0()));
  session.selectedTag = args.last("--selected");
  if (const auto header = args.last("--routing-header"))
    session.routingProfile = RoutingProfile::parseHeader(*header);
  session.routing = *settings;

  SessionConfigOptions options;
  const auto upstreams = args.values.find("--upstream");
  options.tun = XrayTun::linux(
      upstreams == args.values.end() ? std::vector<std::string>{} : upstreams->second,
      args.flags.count("--ipv6") > 0);
  options.pin = args.flags.count("--pin") > 0;
  options.stripGeo = args.flags.count("--strip-geo") > 0;
  int status = kExitOk;
  try {
    printLine(runUntilComplete(buildSessionConfig(std::move(session), std::move(options))).json);
  } catch (const std::exception& e) {
    status = fail("config", e.what());
  }
  // Why servers were left out, for the person reading the terminal.
  for (const auto& entry : vpnLogBuffer()) std::fprintf(stderr, "%s\n", entry.message.c_str());
  return status;
}

const CommandRegistration kOutbound{{
    "outbound",
    "[--tag T]",
    "    A share link on standard input -> the core's outbound for it (tag \"proxy\"\n"
    "    unless given), or exit 1 with the reason the server would be skipped.",
    outbound,
}};

const CommandRegistration kRouting{{
    "routing",
    "",
    "    A subscription's routing header on standard input -> the routing profile.",
    routing,
}};

const CommandRegistration kConfig{{
    "config",
    "[--selected ID] [--mode subscription|ruDirect] [--bypass-lan true|false] [--block-ads]\n"
    "      [--block-quic] [--routing-header TEXT] [--upstream IP]... [--ipv6] [--pin] "
    "[--strip-geo]",
    "    Share links on standard input, read as subscription \"s0\" -> the core's whole\n"
    "    configuration for them. No system file is read: --upstream and --ipv6 stand in for\n"
    "    the system's DNS servers and IPv6; --pin resolves Reality and Hysteria2 host names.",
    config,
}};

}  // namespace
}  // namespace zelk::cli
