#pragma once
// The options that describe a session's configuration, shared by the
// commands that build one (zelkctl config) and run one (zelkctl up).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services/vpn_session.hpp"
#include "core/services/xray/session_config.hpp"

namespace zelk::cli {

// "--name value" and "--name=value" options and bare "--flag"s; repeated
// values are all kept.
struct Args {
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;
  std::string error;

  static Args read(const std::vector<std::string>& args, const std::set<std::string>& valued,
                   const std::set<std::string>& bare);
  std::optional<std::string> last(const std::string& name) const;
  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
};

// The session options' names, and their synopsis for --help.
extern const std::set<std::string> kSessionValued;
extern const std::set<std::string> kSessionFlags;
extern const char* const kSessionSynopsis;

struct SessionInput {
  VpnSession session;
  SessionConfigOptions options;
};

// The session of the share links in `links` (read as subscription "s0") with
// the options of `args`; nothing and `error` set for a bad option value. The
// TUN device takes --upstream and --ipv6 as the system's DNS servers and IPv6.
std::optional<SessionInput> sessionInput(const Args& args, const std::string& links,
                                         std::string& error);

}  // namespace zelk::cli
