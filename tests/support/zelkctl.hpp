#pragma once
// The built zelkctl as a child process of a test, while the test's loop keeps
// serving the in-process servers it talks to. The child inherits the test's
// environment (XDG_DATA_HOME of a TempDataHome) plus `env`, and never goes
// through a proxy to 127.0.0.1.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/process.hpp"

namespace zelk::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ZelkctlRun {
  int status = -1;
  std::vector<std::string> out, err;  // lines
  std::string errText() const;        // err joined by "\n"
};

// A VLESS share link named `name` to a server on 127.0.0.1:port.
std::string localVless(const std::string& name, int port);

// Runs zelkctl with these arguments to its end.
ZelkctlRun runZelkctl(const std::vector<std::string>& args, Environment env = {});

// A finished run of zelkctl fed through standard input, as a script runs it.
struct ZelkctlOutput {
  int status = -1;
  std::string out, err;  // as written
};

// Runs zelkctl with `input` on standard input, in the locale `lang` and with
// no LANGUAGE/LC_* overrides, to its end (blocking; no loop needed).
ZelkctlOutput zelkctlWithInput(const std::vector<std::string>& args, const std::string& input,
                               const char* lang = "C.UTF-8");

// Starts zelkctl; its output lines go to the handlers. With `ownGroup` it
// leads a process group of its own, as a terminal's foreground job does, so
// a test can signal the whole group as a Ctrl-C would.
std::unique_ptr<Subprocess> startZelkctl(const std::vector<std::string>& args, Environment env,
                                         Subprocess::LineHandler onStdout,
                                         Subprocess::LineHandler onStderr, bool ownGroup = false);

}  // namespace zelk::test
