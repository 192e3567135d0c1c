#pragma once
// Listeners called synchronously inside notify(). Adding or removing
// listeners during a notification is safe: a listener removed meanwhile is
// not called; one added meanwhile is called from the next notification on.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zelk {

class ChangeNotifier {
 public:
  using Listener = std::function<void()>;

  // RAII handle: removes the listener when destroyed (or reset).
  class ListenerHandle {
   public:
    ListenerHandle() = default;
    ListenerHandle(std::weak_ptr<std::vector<std::pair<uint64_t, Listener>>> list, uint64_t id)
        : _list(std::move(list)), _id(id) {}
    ListenerHandle(ListenerHandle&& other) noexcept { *this = std::move(other); }
    ListenerHandle& operator=(ListenerHandle&& other) noexcept {
      if (this != &other) {
        reset();
        _list = std::move(other._list);
        _id = other._id;
        other._id = 0;
      }
      return *this;
    }
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;
    ~ListenerHandle() { reset(); }
    void reset();
    bool active() const { return _id != 0 && !_list.expired(); }

   private:
    std::weak_ptr<std::vector<std::pair<uint64_t, Listener>>> _list;
    uint64_t _id = 0;
  };

  ChangeNotifier() : _listeners(std::make_shared<std::vector<std::pair<uint64_t, Listener>>>()) {}
  virtual ~ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  [[nodiscard]] ListenerHandle addListener(Listener listener);
  bool hasListeners() const { return !_listeners->empty(); }
  void notifyListeners();

 private:
  std::shared_ptr<std::vector<std::pair<uint64_t, Listener>>> _listeners;
  uint64_t _nextId = 1;
};

}  // namespace zelk
