#pragma once
// The builder's document as the engine hands it to the core. The core's
// local endpoints can be read or used by every program of every user on the
// machine, so the document the core runs differs from the builder's in
// three places:
// - server outbounds carry opaque tags ("srv-00", "srv-01", ...) instead of
//   the profile ids, which hold user ids and passwords: the metrics endpoint
//   lists outbounds by tag and the balancer override puts a tag on a command
//   line. All tags of a session have one width, so none is a prefix of
//   another (balancer and observatory selectors match prefixes);
// - the routing API listens on a Unix socket in a private folder instead of
//   a TCP port; a core too old for that runs without the API, and a pinned
//   server is then written into the routes (switching means a restart);
// - the probe proxies ask for a user and password made for this session.
// The mapping back to profile ids lives only in memory.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelk {

class CoreDocument {
 public:
  static constexpr const char* kTagPrefix = "srv-";

  // Rewrites `config` in place. `apiSocket` is the absolute path the API
  // listens on (used only when the document has an API); none removes the
  // API, and then the balancer's routes lead to `pinned` (a profile id of
  // the document) when it is set.
  static CoreDocument make(nlohmann::ordered_json& config,
                           const std::optional<std::string>& apiSocket,
                           const std::optional<std::string>& pinned = std::nullopt);

  // A profile id's tag in the core, and back; nothing for tags of no server.
  std::optional<std::string> coreTag(const std::string& profileTag) const;
  std::optional<std::string> profileTag(const std::string& coreTag) const;

 private:
  std::map<std::string, std::string> _toCore;
  std::map<std::string, std::string> _toProfile;
};

}  // namespace zelk
