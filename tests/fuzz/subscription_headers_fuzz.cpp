// Response headers as "Name: value" lines: reading them never crashes, the
// only failure is an expiry beyond any date, and the stored form reads back.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "core/features/subscriptions/subscription_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zelk::HeaderList headers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
  }
  try {
    const auto meta = zelk::SubscriptionMeta::fromHeaders(headers);
    if (!(zelk::SubscriptionMeta::fromJson(meta.toJson()) == meta)) __builtin_trap();
  } catch (const std::range_error&) {
  }
  return 0;
}
