// Subscription bodies and pasted lists: every profile that comes out has a
// usable endpoint, a safe id, and survives the stored form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/features/profiles/flag_emoji.hpp"
#include "core/features/profiles/profile_factory.hpp"

namespace {
bool safeId(const std::string& id) {
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto profiles = zelk::ProfileFactory::fromAllKeys(text, {.subscriptionId = "s1"});
  for (const auto& p : profiles) {
    if (p.host.empty() || p.port <= 0 || !safeId(p.id)) __builtin_trap();
    (void)zelk::displayNameFor(p);
    (void)zelk::countryCodeFor(p);
  }
  if (!profiles.empty()) {
    const auto stored = zelk::Profile::listFromJson(zelk::Profile::listToJson(profiles));
    if (stored != profiles) __builtin_trap();
  }
  return 0;
}
