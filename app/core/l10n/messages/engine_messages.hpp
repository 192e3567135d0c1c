#pragma once
// Running the core: start failures, geo data, probes.
// Plain texts are strings; texts with inserted values are functions.
#include <functional>
#include <string>

namespace zelk {

struct EngineMessages {
  static EngineMessages en();
  static EngineMessages ru();
};

}  // namespace zelk
