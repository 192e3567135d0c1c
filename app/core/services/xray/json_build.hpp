#pragma once
// Building JSON objects without waste. An ordered_json object keeps its
// members in a vector of pairs with const keys: every time the vector grows,
// all members are copied deeply, and brace-initialised objects pass through
// temporary two-element arrays. Documents of a thousand servers are built
// from these helpers instead.
#include <nlohmann/json.hpp>
#include <utility>

namespace zelk::jsonbuild {

using Json = nlohmann::ordered_json;

inline void addMembers(Json::object_t&) {}

template <class V, class... Rest>
void addMembers(Json::object_t& members, const char* key, V&& value, Rest&&... rest) {
  members.emplace_back(key, Json(std::forward<V>(value)));
  addMembers(members, std::forward<Rest>(rest)...);
}

// object("a", 1, "b", x, ...): keys (distinct, in order) and values alternate;
// `extra` more members can be added later without the vector growing.
template <size_t extra = 0, class... Args>
Json object(Args&&... args) {
  static_assert(sizeof...(Args) % 2 == 0, "keys and values alternate");
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(sizeof...(Args) / 2 + extra);
  addMembers(members, std::forward<Args>(args)...);
  return out;
}

// [value]
template <class V>
Json list(V&& value) {
  Json out = Json::array();
  out.push_back(Json(std::forward<V>(value)));
  return out;
}

}  // namespace zelk::jsonbuild
