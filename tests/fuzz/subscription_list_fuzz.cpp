// The stored subscription list: any text either reads or fails with the one
// error the repository expects (and then loads as empty).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/features/profiles/json_fields.hpp"
#include "core/features/subscriptions/subscription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto subscriptions = zelk::Subscription::listFromJson(text);
    for (const auto& s : subscriptions) (void)s.displayTitle();
    (void)zelk::Subscription::listToJson(subscriptions);
  } catch (const zelk::json_fields::JsonFieldError&) {
  }
  return 0;
}
