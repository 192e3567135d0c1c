#pragma once
// Whether the running tunnel still carries traffic, measured the way the
// core's own probes do it (the service's urlTestAll), read for the server in
// use: the pinned one, or with automatic choice any server of the session.
//
// true: it answered, or nothing could be measured (what cannot be judged is
// no reason to restart); false: no session runs, or the server in use did not
// answer. An error of the measurement reaches the caller.
#include "core/async/task.hpp"

namespace zelk {

class VpnService;

Task<bool> tunnelAnswers(VpnService& service);

}  // namespace zelk
