/*
 * Stands in for the window manager, the URL launcher and the link receiver with plain in-memory
 * objects. What the application asks for is appended to public vectors that the test reads back.
 * In the other direction the test emits into a Listeners member, which runs the callbacks before
 * emit returns. The handle given out by listen() refers to that Listeners object by address, so
 * the double must stay in place while handles to it are in use.
 */
#pragma once
// Doubles of the host's plug-ins for tests of the root: a window manager
// that records what it is asked and delivers events to every listener, a
// URL launcher that records links, and a link receiver the test feeds.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.hpp"
#include "platform/link_receiver.hpp"
#include "platform/url_launcher.hpp"
#include "platform/window_manager.hpp"

namespace zelk::ui::test {

template <class... Args>
class Listeners {
 public:
  platform::EventHandle add(std::function<void(Args...)> listener) {
    // Ids only grow, so a handle cannot remove a later listener, and the map's order is the order
    // of registration.
    const int id = _next++;
    _listeners[id] = std::move(listener);
    return platform::EventHandle([this, id] { _listeners.erase(id); });
  }
  void emit(Args... args) {
    // Iterating over a copy lets a listener add or remove listeners. One removed during the emit
    // still gets this event; one added waits for the next.
    auto copy = _listeners;
    for (auto& [id, listener] : copy) listener(args...);
  }
  size_t size() const { return _listeners.size(); }

 private:
  std::map<int, std::function<void(Args...)>> _listeners;
  int _next = 1;
};

class RecordingWindows final : public platform::WindowManager {
 public:
  std::vector<std::string> calls;  // "show", "hide", "focus", "attention", "destroy"
  std::optional<std::chrono::milliseconds> destroyedAt;  // on the scheduler's clock
  Listeners<platform::WindowEvent> events;

  void show() override {
    calls.push_back("show");
    visible = true;
  }
  void hide() override {
    calls.push_back("hide");
    visible = false;
  }
  void focus() override { calls.push_back("focus"); }
  void requestAttention() override { calls.push_back("attention"); }
  void destroy() override {
    calls.push_back("destroy");
    destroyedAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(Scheduler::current().monotonic());
  }
  platform::EventHandle listen(std::function<void(platform::WindowEvent)> l) override {
    return events.add(std::move(l));
  }
  void ensureInitialized() override {}
  // The callback is dropped without being run.
  void waitUntilReadyToShow(const platform::WindowOptions&, std::function<void()>) override {}
  bool isVisible() const override { return visible; }
  bool visible = true;
  void setPreventClose(bool) override {}
  // Stays true whatever setPreventClose was given.
  bool isPreventClose() const override { return true; }
  void setTitle(const std::string&) override {}
  void setSize(platform::WindowSize) override {}
  void setMinimumSize(platform::WindowSize) override {}
  void center() override {}
  void setTitleBarStyle(platform::TitleBarStyle, bool) override {}
};

class RecordingLauncher final : public platform::UrlLauncher {
 public:
  std::vector<std::string> launched;
  bool canLaunch(const std::string&) const override { return true; }
  void launch(const std::string& url, std::function<void(bool, const std::string&)> done) override {
    launched.push_back(url);
    // Reports success before launch() returns, so callers see the result within the same call.
    done(true, "");
  }
};

class FeedLinkReceiver final : public platform::LinkReceiver {
 public:
  std::optional<std::string> launchLink;
  Listeners<const std::string&> links;

  // Reading does not use the link up; each call returns the same value.
  std::optional<std::string> initialLink() override { return launchLink; }
  platform::EventHandle listen(std::function<void(const std::string&)> l) override {
    return links.add(std::move(l));
  }
};

}  // namespace zelk::ui::test
