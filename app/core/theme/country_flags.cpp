/*
 * Scans the flag table linearly; "DE" matches, "de" does not.
 */
#include "core/theme/country_flags.hpp"

#include <algorithm>

namespace zelk {

bool hasFlag(std::string_view code) {
  return std::find(kFlagCodes.begin(), kFlagCodes.end(), code) != kFlagCodes.end();
}

}  // namespace zelk
