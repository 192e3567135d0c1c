/*
 * Sorts a latency into a colour band and words it in the active language, with zero counting as a
 * real answer.
 */
#include "core/theme/ping.hpp"

#include "core/l10n/l10n.hpp"

namespace zelk {

PingTone pingToneFor(int latencyMs) {
  if (latencyMs < 0 || latencyMs >= 400) return PingTone::bad;
  return latencyMs < 150 ? PingTone::good : PingTone::medium;
}

std::string pingLabelFor(int latencyMs) {
  const auto& s = L10n::s();
  return latencyMs < 0 ? s.pingNoResponse : s.pingMs(latencyMs);
}

}  // namespace zelk
