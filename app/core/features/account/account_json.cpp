/*
 * Turns an answer's body into a JSON object and reads single fields from it. A body of another
 * kind becomes an empty object, so it is refused only later, when required finds a key missing.
 * The opt readers run through readField, which turns a JsonFieldError into FormatError; isTrue and
 * textIf look the key up themselves and accept a value of any kind.
 */
#include "core/features/account/account_json.hpp"

#include "core/features/profiles/json_fields.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/text.hpp"
#include "core/utils/json_read.hpp"

namespace zelk::account_json {
namespace {

[[noreturn]] void refuse(const std::string& what) {
  throw FormatError("account answer: " + what);
}

// The stored-record readers, with their refusals turned into the error that
// marks a malformed answer.
template <typename Read>
auto readField(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const json_fields::JsonFieldError& e) {
    refuse(e.what());
  }
}

}  // namespace

Json object(std::string_view body) {
  Json json = jsonread::parseOrDiscarded(body);
  return json.is_object() ? json : Json::object();
}

std::optional<std::string> optText(const Json& object, const char* key) {
  return readField([&] { return json_fields::optText(object, key); });
}

std::optional<int64_t> optInt(const Json& object, const char* key) {
  return readField([&] { return json_fields::optInt(object, key); });
}

std::optional<double> optNumber(const Json& object, const char* key) {
  // The spelled-out return type makes readField pass a reference through, so the value is not
  // copied.
  const Json& v = readField([&]() -> const Json& { return json_fields::field(object, key); });
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) refuse(std::string("\"") + key + "\" is not a number");
  return v.get<double>();
}

std::optional<std::string> optTrimmed(const Json& object, const char* key) {
  const auto value = optText(object, key);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  // trimmed points into value, so the text is copied before value goes.
  return std::string(trimmed);
}

bool isTrue(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> textIf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <typename T>
T required(std::optional<T> value, const char* key) {
  if (!value) refuse(std::string("\"") + key + "\" is missing");
  return std::move(*value);
}
// The header only declares required, so each type it is used with needs an instantiation here, or
// the program does not link.
template std::string required(std::optional<std::string>, const char*);
template int64_t required(std::optional<int64_t>, const char*);

std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // With replace, bytes that are not UTF-8 come out as U+FFFD; the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk::account_json
