#pragma once
// Short texts for byte counts, rates, durations and dates, in the language
// active at the moment of the call (nothing is cached).
#include <cstdint>
#include <optional>
#include <string>

#include "core/utils/date_time.hpp"

namespace zelk::format {

std::string _two(int64_t n);
std::string _decimal(double x);
std::string speed(double x);
std::string elapsed(int64_t seconds);
std::optional<std::string> traffic(std::optional<int64_t> used, std::optional<int64_t> total);
std::optional<double> trafficShare(std::optional<int64_t> used, std::optional<int64_t> total);
std::optional<std::string> timeLeft(DateTime time);
bool expiresSoon(std::optional<DateTime> time);
std::string until(DateTime time);
std::string date(DateTime time);
std::string updatedAt(DateTime time);

}  // namespace zelk::format
