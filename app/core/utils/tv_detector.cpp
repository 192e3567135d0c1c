/*
 * Answers false; the static is initialised once, even when threads race.
 */
#include "core/utils/tv_detector.hpp"

namespace zelk {
namespace {

bool detect() {
  return false;
}

}  // namespace

bool TvDetector::isTV() {
  static const bool answer = detect();
  return answer;
}

}  // namespace zelk
