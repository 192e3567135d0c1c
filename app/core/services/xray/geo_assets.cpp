#include "core/services/xray/geo_assets.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/services/xray/link_text.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

using nlohmann::ordered_json;

ordered_json withoutGeo(const ordered_json& list) {
  ordered_json kept = ordered_json::array();
  for (const auto& entry : list) {
    if (!GeoAssets::isGeoReference(linktext::jsonText(entry))) kept.push_back(entry);
  }
  return kept;
}

// The rule without geo entries, or nothing when a list it matches on is left
// empty (such a rule would match nothing it was meant to).
std::optional<ordered_json> stripRule(ordered_json rule) {
  if (!rule.is_object()) return rule;
  for (const char* key : {"domain", "ip"}) {
    const auto it = rule.find(key);
    if (it == rule.end() || !it->is_array()) continue;
    ordered_json kept = withoutGeo(*it);
    if (kept.empty() && !it->empty()) return std::nullopt;
    *it = std::move(kept);
  }
  return rule;
}

std::optional<ordered_json> stripDnsServer(ordered_json server) {
  if (!server.is_object()) return server;
  const auto it = server.find("domains");
  if (it == server.end() || !it->is_array()) return server;
  ordered_json kept = withoutGeo(*it);
  if (kept.empty()) return std::nullopt;
  *it = std::move(kept);
  return server;
}

template <typename Strip>
void rebuildList(ordered_json& config, const char* section, const char* key, Strip strip) {
  if (!config.is_object()) return;
  const auto parent = config.find(section);
  if (parent == config.end() || !parent->is_object()) return;
  const auto list = parent->find(key);
  if (list == parent->end() || !list->is_array()) return;
  ordered_json rebuilt = ordered_json::array();
  for (const auto& element : *list) {
    if (auto kept = strip(element)) rebuilt.push_back(std::move(*kept));
  }
  *list = std::move(rebuilt);
}

}  // namespace

bool GeoAssets::isGeoReference(std::string_view entry) {
  const std::string lower = text::asciiLower(entry.substr(0, 8));
  return lower.starts_with("geosite:") || lower.starts_with("geoip:") || lower.starts_with("ext:");
}

ordered_json GeoAssets::stripGeoRules(ordered_json config) {
  rebuildList(config, "routing", "rules", stripRule);
  rebuildList(config, "dns", "servers", stripDnsServer);
  return config;
}

}  // namespace zelk
