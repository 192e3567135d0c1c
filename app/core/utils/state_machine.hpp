#pragma once
// The state of one long-running concern (the core supervisor, the VPN
// service's session, the connection), changed in one place. Every move is
// checked against the moves the owner allows and logged to the VPN log with
// from, to and why. A move that is not allowed is refused: the state stays
// as it was and the refusal is logged as an error, so a fault in the owner's
// logic shows in the log instead of leaving it in a state nothing expects.
#include <string>
#include <string_view>

#include "core/utils/logger.hpp"

namespace zelk {

template <class State>
class StateMachine {
 public:
  using Name = const char* (*)(State);
  using Allows = bool (*)(State from, State to);

  StateMachine(const char* owner, State initial, Name name, Allows allows)
      : _owner(owner), _state(initial), _name(name), _allows(allows) {}

  State state() const { return _state; }
  bool is(State state) const { return _state == state; }
  const char* name() const { return _name(_state); }

  // Moves to `to` and logs "{owner}: {from} → {to} ({why})"; false, with the
  // error line "{owner}: переход {from} → {to} отклонён ({why})", when the
  // move is not allowed.
  bool moveTo(State to, std::string_view why) {
    const std::string line =
        std::string(_owner) + ": " + _name(_state) + " → " + _name(to) + " (" + std::string(why) + ")";
    if (!_allows(_state, to)) {
      logVpnError(std::string(_owner) + ": переход " + _name(_state) + " → " + _name(to) +
                  " отклонён (" + std::string(why) + ")");
      return false;
    }
    logVpnInfo(line);
    _state = to;
    return true;
  }

 private:
  const char* _owner;
  State _state;
  Name _name;
  Allows _allows;
};

}  // namespace zelk
