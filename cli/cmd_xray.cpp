// zelkctl outbound / routing / config: what the core gets from a link, a
// routing header and a whole subscription, exactly as a connect builds it.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "cli/config_options.hpp"
#include "core/async/run.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/xray/session_config.hpp"
#include "core/services/xray/xray_compat.hpp"
#include "core/services/xray/xray_outbound.hpp"
#include "core/utils/logger.hpp"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

// Three outcomes end with exit 1, each with its own text: an empty result means the protocol is
// unsupported, a rejection means the outbound was built but the core would not take it, and an
// exception means the link could not be parsed. The JSON is printed after all three are ruled out,
// so standard output stays empty on failure.
int outbound(const std::vector<std::string>& argv) {
  const Args args = Args::read(argv, {"--tag"}, {});
  if (!args.error.empty()) return usageError("outbound", args.error);
  try {
    const auto built =
        XrayOutbound::fromLink(readStdinUtf8(), args.last("--tag").value_or("proxy"));
    const XrayMessages& texts = L10n::s();
    if (!built) return fail("outbound", texts.xraySkipped(texts.xrayProtocolUnsupported));
    if (auto reason = XrayCompat::rejection(*built, texts))
      return fail("outbound", texts.xraySkipped(*reason));
    printJson(*built);
    return kExitOk;
  } catch (const std::exception& e) {
    return fail("outbound", L10n::s().xrayNotParsed(e.what()));
  }
}

// Takes no options, so a stray argument is a usage error (exit 2), reported before standard input
// is read; a header that yields no profile is exit 1.
int routing(const std::vector<std::string>& argv) {
  if (!argv.empty()) return usageError("routing", "takes no arguments");
  const auto profile = RoutingProfile::parseHeader(readStdinUtf8());
  if (!profile) return fail("routing", "the text carries no routing profile");
  printJson(profile->toJson());
  return kExitOk;
}

// Shares its option sets and sessionInput with `up`, so both commands read the same arguments
// alike; here the TUN settings stay as sessionInput made them, and neither the store's lock nor
// the core is involved.
int config(const std::vector<std::string>& argv) {
  const Args args = Args::read(argv, kSessionValued, kSessionFlags);
  if (!args.error.empty()) return usageError("config", args.error);
  std::string error;
  auto input = sessionInput(args, readStdinUtf8(), error);
  if (!input) return usageError("config", error);
  int status = kExitOk;
  try {
    // The built configuration is text; parsing it into ordered_json keeps the order of its keys
    // while printJson puts it on one line.
    printJson(Json::parse(
        runUntilComplete(buildSessionConfig(std::move(input->session), std::move(input->options)))
            .json));
  } catch (const std::exception& e) {
    // The status is kept instead of returned at once, so the log below is printed after a failure
    // too.
    status = fail("config", e.what());
  }
  // Why servers were left out, for the person reading the terminal.
  for (const auto& entry : vpnLogBuffer()) printText(stderr, entry.message);
  return status;
}

// The constructor runs during static initialisation and adds the command to commands(), before
// main looks up a name there.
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
    kSessionSynopsis,
    "    Share links on standard input, read as subscription \"s0\" -> the core's whole\n"
    "    configuration for them. No system file is read: --upstream and --ipv6 stand in for\n"
    "    the system's DNS servers and IPv6; --pin resolves Reality and Hysteria2 host names.",
    config,
}};

}  // namespace
}  // namespace zelk::cli
