// The one place each state machine changes its state, with the connection's
// own moves as the example: allowed moves are made and logged with from, to
// and why; any other is refused, leaves the state as it was and is logged as
// an error.
#include "core/utils/state_machine.hpp"

#include <gtest/gtest.h>

#include "core/state/app_state.hpp"

namespace zelk {
namespace {

using P = ConnectionPhase;

TEST(StateMachineTest, RefusesAndLogsMovesTheOwnerDoesNotAllow) {
  vpnLogBuffer().clear();
  StateMachine<P> machine("AppState", P::disconnected, &connectionPhaseName,
                          &connectionMoveAllowed);
  struct Move {
    P to;
    bool made;
  };
  // A connect, a core that stops by itself, its restart, and moves nothing may make.
  const Move moves[] = {
      {P::switching, false},    // nothing runs to re-point
      {P::connecting, true},    //
      {P::restarting, false},   // only a tunnel that was up restarts
      {P::connected, true},     //
      {P::connected, false},    // no move to where it is
      {P::restarting, true},    //
      {P::connected, false},    // a restart must start first
      {P::connecting, true},    //
      {P::disconnecting, true}, //
  };
  std::vector<std::string> expected;
  P at = P::disconnected;
  for (const Move& move : moves) {
    const std::string from = connectionPhaseName(at), to = connectionPhaseName(move.to);
    EXPECT_EQ(machine.moveTo(move.to, "test"), move.made) << from << " → " << to;
    if (move.made) at = move.to;
    EXPECT_EQ(machine.state(), at);
    expected.push_back(move.made ? "ℹ AppState: " + from + " → " + to + " (test)"
                                 : "✗ AppState: переход " + from + " → " + to + " отклонён (test)");
  }
  std::vector<std::string> logged;
  for (const auto& entry : vpnLogBuffer()) logged.push_back(entry.message);
  EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace zelk
