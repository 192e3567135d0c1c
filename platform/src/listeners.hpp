#pragma once
// The listeners of one kind of plug-in event, each held by an EventHandle.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/plugin.hpp"

namespace zelk::platform {

template <class... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  EventHandle add(Listener listener) {
    const int id = _nextId++;
    _map->emplace(id, std::move(listener));
    return EventHandle([weak = std::weak_ptr<Map>(_map), id] {
      if (auto map = weak.lock()) map->erase(id);
    });
  }

  bool empty() const { return _map->empty(); }

  // A listener may unsubscribe others (or itself), or end the owner, while
  // being called: only those still subscribed are called.
  void emit(Args... args) const {
    auto keep = _map;
    std::vector<int> ids;
    for (const auto& entry : *keep) ids.push_back(entry.first);
    for (int id : ids) {
      auto it = keep->find(id);
      if (it == keep->end()) continue;
      auto listener = it->second;
      listener(args...);
    }
  }

 private:
  using Map = std::map<int, Listener>;
  std::shared_ptr<Map> _map = std::make_shared<Map>();
  int _nextId = 0;
};

}  // namespace zelk::platform
