#pragma once
// Typed reads of stored JSON records. A missing key and a JSON null both
// count as missing; a value of another type throws JsonFieldError, which
// makes the whole stored list unreadable (the repositories then start empty).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/utils/date_time.hpp"

namespace zelk::json_fields {

using Json = nlohmann::ordered_json;

struct JsonFieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value under the key, or null when the key is missing. Throws when the
// record is not an object.
const Json& field(const Json& object, const char* key);

std::optional<std::string> optText(const Json& object, const char* key);
std::optional<bool> optBool(const Json& object, const char* key);
// Any JSON number, truncated toward zero and clamped to 64 bits.
std::optional<int64_t> optInt(const Json& object, const char* key);
// A text parsed as an ISO-8601 date-time; unparsable text reads as missing.
std::optional<DateTime> optDate(const Json& object, const char* key);

// Writers: absent values become null.
Json textOrNull(const std::optional<std::string>& value);
Json intOrNull(const std::optional<int64_t>& value);
Json dateOrNull(const std::optional<DateTime>& value);

}  // namespace zelk::json_fields
