/*
 * Rewrites a core configuration in place so that numbered tags stand for the servers' ids, and
 * keeps the mapping in both directions for later lookups. make first collects and numbers the ids,
 * then renames them in the outbounds, rules, balancers and observatory, so that references still
 * meet their targets. It also settles the API section and gives the http inbounds a random
 * account. Sections that are absent or of another type than expected are mostly passed over.
 */
#include "core/services/xray/core_document.hpp"

#include <set>

#include "core/utils/crypto.hpp"

namespace zelk {

using nlohmann::ordered_json;

namespace {

// Outbounds the builder always adds; every other outbound is a server.
const std::set<std::string> kFixedOutbounds = {"direct", "block", "dns-out"};

// Returns null for a missing key or a non-object and adds nothing. The pointer leads into
// `object`, so adding or erasing keys there can invalidate it.
ordered_json* member(ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Tags outside the map, such as "direct", keep their text.
void renameTag(ordered_json* value, const std::map<std::string, std::string>& toCore) {
  if (value == nullptr || !value->is_string()) return;
  const auto it = toCore.find(value->get<std::string>());
  if (it != toCore.end()) *value = it->second;
}

void renameList(ordered_json* list, const std::map<std::string, std::string>& toCore) {
  if (list == nullptr || !list->is_array()) return;
  for (ordered_json& entry : *list) renameTag(&entry, toCore);
}

// Index 7 at width 2 gives the digits "07". Equal width matters because the core's selectors match
// by prefix: without padding, the tag ending in 1 would also select the one ending in 10.
std::string tagFor(size_t index, size_t width) {
  std::string digits = std::to_string(index);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return CoreDocument::kTagPrefix + digits;
}

// Without the API nothing can override the balancer while the core runs: a
// pinned server becomes the routes' target in the document itself.
void routeToPinned(ordered_json& config, const std::string& pinned,
                   const std::map<std::string, std::string>& servers) {
  if (servers.count(pinned) == 0) return;
  ordered_json* routing = member(config, "routing");
  ordered_json* rules = routing ? member(*routing, "rules") : nullptr;
  if (rules == nullptr || !rules->is_array()) return;
  for (ordered_json& rule : *rules) {
    if (!rule.is_object() || !rule.contains("balancerTag")) continue;
    rule.erase("balancerTag");
    rule["outboundTag"] = pinned;
  }
}

}  // namespace

CoreDocument CoreDocument::make(ordered_json& config, const std::optional<std::string>& apiSocket,
                                const std::optional<std::string>& pinned) {
  CoreDocument doc;
  ordered_json* outbounds = member(config, "outbounds");
  std::vector<std::string> servers;
  if (outbounds != nullptr && outbounds->is_array()) {
    for (ordered_json& outbound : *outbounds) {
      ordered_json* tag = member(outbound, "tag");
      if (tag == nullptr || !tag->is_string()) continue;
      const std::string id = tag->get<std::string>();
      if (kFixedOutbounds.count(id) == 0 && doc._toCore.count(id) == 0) {
        servers.push_back(id);
        // The empty value only marks the id as seen, so a repeated id is numbered once. Real tags
        // wait until the count, and with it the width, is known.
        doc._toCore[id] = "";
      }
    }
  }
  // 5 servers give width 2, 120 give width 3 and the digits "000" to "119".
  const size_t width = std::max<size_t>(2, std::to_string(servers.size()).size());
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string tag = tagFor(i, width);
    doc._toCore[servers[i]] = tag;
    doc._toProfile[tag] = servers[i];
  }

  // Must come before the renaming: it writes the profile's id into the rules, and the loop over
  // the rules then turns that into the core's tag.
  if (!apiSocket && pinned) routeToPinned(config, *pinned, doc._toCore);
  if (outbounds != nullptr && outbounds->is_array()) {
    for (ordered_json& outbound : *outbounds) renameTag(member(outbound, "tag"), doc._toCore);
  }
  if (ordered_json* routing = member(config, "routing")) {
    if (ordered_json* rules = member(*routing, "rules"); rules && rules->is_array()) {
      for (ordered_json& rule : *rules) renameTag(member(rule, "outboundTag"), doc._toCore);
    }
    if (ordered_json* balancers = member(*routing, "balancers"); balancers && balancers->is_array()) {
      for (ordered_json& balancer : *balancers) {
        renameList(member(balancer, "selector"), doc._toCore);
        renameTag(member(balancer, "fallbackTag"), doc._toCore);
      }
    }
  }
  if (ordered_json* observatory = member(config, "observatory")) {
    renameList(member(*observatory, "subjectSelector"), doc._toCore);
  }

  // A socket is written only into an api object that already exists; none is created.
  if (!apiSocket) {
    config.erase("api");
  } else if (ordered_json* api = member(config, "api"); api && api->is_object()) {
    (*api)["listen"] = *apiSocket;
  }

  // One account for every probe proxy of the session: hex, so it needs no
  // escaping in a proxy URL.
  const std::string user = crypto::hexLower(crypto::secureRandomBytes(8));
  // Hex doubles the length: the user has 16 characters, the password 32. Both are new on each
  // call.
  const std::string pass = crypto::hexLower(crypto::secureRandomBytes(16));
  if (ordered_json* inbounds = member(config, "inbounds"); inbounds && inbounds->is_array()) {
    for (ordered_json& inbound : *inbounds) {
      const ordered_json* protocol = member(inbound, "protocol");
      if (protocol == nullptr || *protocol != "http") continue;
      // Indexing adds a null `settings` when there is none, which the next line turns into an
      // object. Other settings stay, but accounts already listed are replaced.
      ordered_json& settings = inbound["settings"];
      if (!settings.is_object()) settings = ordered_json::object();
      settings["accounts"] = ordered_json::array({{{"user", user}, {"pass", pass}}});
    }
  }
  return doc;
}

// Fixed outbounds were not numbered, so asking for "direct" gives none.
std::optional<std::string> CoreDocument::coreTag(const std::string& profileTag) const {
  const auto it = _toCore.find(profileTag);
  if (it == _toCore.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> CoreDocument::profileTag(const std::string& coreTag) const {
  const auto it = _toProfile.find(coreTag);
  if (it == _toProfile.end()) return std::nullopt;
  return it->second;
}

}  // namespace zelk
