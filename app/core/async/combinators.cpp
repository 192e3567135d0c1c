/*
 * Builds the time-out error's message, writing the limit in seconds.
 */
#include "core/async/combinators.hpp"

#include <fmt/format.h>

namespace zelk {
namespace {

std::string seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds print without a fraction: 2000 ms gives "2", while 1500 ms gives "1.5".
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return fmt::format("{:g}", static_cast<double>(ms) / 1000.0);
}

}  // namespace

TimeoutError::TimeoutError(std::chrono::milliseconds limit)
    : std::runtime_error("TimeoutException after " + seconds(limit) + " s"), _limit(limit) {}

}  // namespace zelk
