/*
 * Turns command-line words and share links into the SessionInput from which a configuration is
 * built. Args::read sorts the words into values, flags or an error, and the caller has to check
 * that error before using the rest. sessionInput then checks the routing options, parses the links
 * into servers and fills in the session and its build options. Bad option values come back as an
 * empty result with the message in `error`.
 */
#include "cli/config_options.hpp"

#include "core/features/profiles/profile_factory.hpp"

namespace zelk::cli {

const std::set<std::string> kSessionValued = {"--selected", "--mode", "--bypass-lan",
                                              "--routing-header", "--upstream"};
const std::set<std::string> kSessionFlags = {"--block-ads", "--block-quic", "--ipv6", "--pin",
                                             "--strip-geo"};
// A plain pointer to a literal is ready before any constructor runs, which matters because the
// static CommandRegistration objects in other files copy this text during start-up.
const char* const kSessionSynopsis =
    "[--selected ID] [--mode subscription|ruDirect] [--bypass-lan true|false] [--block-ads]\n"
    "      [--block-quic] [--routing-header TEXT] [--upstream IP]... [--ipv6] [--pin] "
    "[--strip-geo]";

Args Args::read(const std::vector<std::string>& args, const std::set<std::string>& valued,
                const std::set<std::string>& bare) {
  // The loop stops at the first error, so `out` may then hold the options read before it.
  Args out;
  for (size_t i = 0; i < args.size() && out.error.empty(); ++i) {
    // "--name=value" is "--name value"; the value may hold "=" itself.
    const size_t eq = args[i].starts_with("--") ? args[i].find('=') : std::string::npos;
    // Without "=" `eq` is npos and substr gives the whole word. "--mode=ruDirect" gives the name
    // "--mode" and the value "ruDirect"; "--upstream=" gives an empty value, not an error.
    const std::string name = args[i].substr(0, eq);
    if (eq != std::string::npos) {
      if (valued.count(name)) {
        out.values[name].push_back(args[i].substr(eq + 1));
      } else {
        out.error = (bare.count(name) ? name + " takes no value" : "unknown argument: " + name);
      }
    } else if (bare.count(name)) {
      out.flags.insert(name);
    } else if (!valued.count(name)) {
      out.error = "unknown argument: " + name;
    } else if (i + 1 >= args.size()) {
      out.error = name + " needs a value";
    } else {
      // The next word is taken whatever it looks like: "--selected --pin" selects the ID "--pin"
      // and sets no flag.
      out.values[name].push_back(args[++i]);
    }
  }
  return out;
}

std::optional<std::string> Args::last(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  // read creates an entry together with its first value, so back() has an element; of repeated
  // options the last one wins.
  return it->second.back();
}

namespace {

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
  settings.blockAds = args.has("--block-ads");
  settings.blockQuic = args.has("--block-quic");
  return settings;
}

}  // namespace

std::optional<SessionInput> sessionInput(const Args& args, const std::string& links,
                                         std::string& error) {
  const auto settings = settingsFrom(args, error);
  if (!settings) return std::nullopt;
  ProfileOrigin origin;
  origin.subscriptionId = "s0";
  SessionInput input;
  input.session.servers =
      ProfileFactory::withoutDuplicateIds(ProfileFactory::fromAllKeys(links, origin));
  input.session.selectedTag = args.last("--selected");
  if (const auto header = args.last("--routing-header")) {
    // A header that yields no profile is no error here, unlike in the routing command.
    input.session.routingProfile = RoutingProfile::parseHeader(*header);
  }
  input.session.routing = *settings;
  const auto upstreams = args.values.find("--upstream");
  // Every --upstream counts, in the order given, where the other options take their last value.
  input.options.tun = XrayTun::linux(
      upstreams == args.values.end() ? std::vector<std::string>{} : upstreams->second,
      args.has("--ipv6"));
  input.options.pin = args.has("--pin");
  input.options.stripGeo = args.has("--strip-geo");
  return input;
}

}  // namespace zelk::cli
