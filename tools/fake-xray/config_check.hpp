#pragma once
// What the stand-in core refuses in a configuration document: the values the
// real core rejects at load time. An empty result means the document loads.
#include <nlohmann/json.hpp>
#include <string>

namespace fakexray {

// The first reason the real core would refuse the document, or "".
std::string checkConfig(const nlohmann::json& config);

}  // namespace fakexray
