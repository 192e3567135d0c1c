#pragma once
// Typed reads of the account backend's JSON answers. A missing key and a JSON
// null both count as absent; a value of the wrong kind throws FormatError,
// which refuses the whole answer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::account_json {

using Json = nlohmann::ordered_json;

// The body as a JSON object: anything else (empty, not UTF-8, not JSON, a list
// or a scalar at the top) reads as the empty object. Never fails.
Json object(std::string_view body);

std::optional<std::string> optText(const Json& object, const char* key);
// Any JSON number, truncated toward zero (clamped to 64 bits).
std::optional<int64_t> optInt(const Json& object, const char* key);
// Any JSON number.
std::optional<double> optNumber(const Json& object, const char* key);
// Trimmed; empty reads as absent.
std::optional<std::string> optTrimmed(const Json& object, const char* key);
// Only the JSON value true counts; anything else, of any kind, is false.
bool isTrue(const Json& object, const char* key);
// The value when it is a text; nothing for anything else (no refusal).
std::optional<std::string> textIf(const Json& object, const char* key);

// The value, or FormatError naming the missing key.
template <typename T>
T required(std::optional<T> value, const char* key);

// The text form of a value: a text as it is, anything else (null too) as JSON.
std::string textForm(const Json& value);

}  // namespace zelk::account_json
