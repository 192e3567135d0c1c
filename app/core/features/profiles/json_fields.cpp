/*
 * Reads typed optional values out of JSON records and turns optionals back into JSON. The readers
 * fetch through field, so a missing key and a null take the same path, and wrongType raises the
 * error that names the key. The writers put null for an absent value, which the readers take as
 * absent again.
 */
#include "core/features/profiles/json_fields.hpp"

#include <cmath>
#include <limits>

namespace zelk::json_fields {

const Json& field(const Json& object, const char* key) {
  // Static because a reference to it is returned and must stay valid after the call.
  static const Json kNull;
  if (!object.is_object()) throw JsonFieldError("record is not an object");
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw JsonFieldError(std::string("\"") + key + "\" is not " + expected);
}
}  // namespace

std::optional<std::string> optText(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrongType(key, "a text");
  return v.get<std::string>();
}

std::optional<bool> optBool(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) wrongType(key, "a bool");
  return v.get<bool>();
}

std::optional<int64_t> optInt(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (v.is_null()) return std::nullopt;
  // The library's integer test is also true for unsigned values, so these are kept out here and
  // clamped below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
  }
  if (!v.is_number_float()) wrongType(key, "a number");
  const double d = std::trunc(v.get<double>());
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return std::nullopt;
  // As a double this limit rounds up to 2^63, one more than the largest int64_t, so equality has
  // to clamp as well.
  if (d >= 9223372036854775807.0) return kMax;
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(d);
}

std::optional<DateTime> optDate(const Json& object, const char* key) {
  const auto text = optText(object, key);
  if (!text) return std::nullopt;
  return parseIso(*text);
}

Json textOrNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}
Json intOrNull(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}
Json dateOrNull(const std::optional<DateTime>& value) {
  return value ? Json(toIsoLocal(*value)) : Json();
}

}  // namespace zelk::json_fields
