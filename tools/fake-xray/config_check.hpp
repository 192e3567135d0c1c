#pragma once
// What the stand-in core refuses in a configuration document: the values the
// real core rejects at load time. An empty result means the document loads.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fakexray {

// The first reason the real core would refuse the document, or "".
std::string checkConfig(const nlohmann::json& config);

// The refusal for the first "geoip:"/"geosite:" entry (in routing rules, DNS
// server domains or DNS host keys) whose data file none of `dirs` holds, or "".
std::string checkGeoFiles(const nlohmann::json& config, const std::vector<std::string>& dirs);

}  // namespace fakexray
