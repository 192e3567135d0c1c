#include "core/async/change_notifier.hpp"

#include <algorithm>

namespace zelk {

void ChangeNotifier::ListenerHandle::reset() {
  if (_id == 0) return;
  if (auto list = _list.lock()) {
    auto it =
        std::find_if(list->begin(), list->end(), [&](const auto& e) { return e.first == _id; });
    if (it != list->end()) list->erase(it);
  }
  _id = 0;
  _list.reset();
}

ChangeNotifier::ListenerHandle ChangeNotifier::addListener(Listener listener) {
  const uint64_t id = _nextId++;
  _listeners->emplace_back(id, std::move(listener));
  return ListenerHandle(_listeners, id);
}

void ChangeNotifier::notifyListeners() {
  // Snapshot the ids; look each one up again before calling it, so a listener
  // removed by an earlier one is skipped. Keep the list alive meanwhile.
  const auto keepAlive = _listeners;
  std::vector<uint64_t> ids;
  ids.reserve(keepAlive->size());
  for (const auto& entry : *keepAlive) ids.push_back(entry.first);
  for (const uint64_t id : ids) {
    auto it = std::find_if(keepAlive->begin(), keepAlive->end(),
                           [&](const auto& e) { return e.first == id; });
    if (it == keepAlive->end()) continue;
    Listener call = it->second;  // copy: the listener may remove itself
    call();
  }
}

}  // namespace zelk
