#pragma once
// Draws a state that only AppState's own work writes (a status, a selection,
// latencies, a subscription's servers), for screens and benches that only
// read the state.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/app_state.hpp"

namespace zelk {

struct AppStateTestAccess {
  static void setStatus(AppState& state, ConnectionStatus status) { state._status = status; }
  static void setSelected(AppState& state, std::optional<Profile> profile) {
    state._selected = std::move(profile);
  }
  static std::map<std::string, int>& latencies(AppState& state) { return state._latencies; }
  static void applyServers(AppState& state, const Subscription& subscription,
                           const std::vector<Profile>& profiles, bool makeActive) {
    state._applyServers(subscription, profiles, makeActive);
  }
};

}  // namespace zelk
