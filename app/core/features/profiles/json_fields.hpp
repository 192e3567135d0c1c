#pragma once
// Typed reads of stored JSON records. A missing key and a JSON null both
// count as missing; a value of another type throws JsonFieldError, which
// makes the whole stored list unreadable (the repositories then start empty).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/date_time.hpp"
#include "core/utils/json_read.hpp"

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

// A stored list: a compact JSON array of records in order. Stray bytes in a
// text never make the list unwritable.
template <typename Record>
std::string listToJson(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const auto& r : records) array.push_back(r.toJson());
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads a stored list; the empty text is the empty list. Throws
// JsonFieldError for text that is not an array of readable records.
template <typename Record>
std::vector<Record> listFromJson(std::string_view text) {
  if (text.empty()) return {};
  const Json array = jsonread::parseOrDiscarded(text);
  if (!array.is_array()) throw JsonFieldError("not a JSON array");
  std::vector<Record> result;
  result.reserve(array.size());
  for (const auto& item : array) result.push_back(Record::fromJson(item));
  return result;
}

}  // namespace zelk::json_fields
