#pragma once
// Stand-ins for pkexec and setcap in a folder of the test, handed to the
// grant by absolute path. pkexec records its arguments and runs them, or
// answers as the test chose (a dismissed password dialog, a refusal);
// setcap records its arguments. Each writes them one a line.
#include <string>

#include "core/features/settings/core_files.hpp"

namespace zelk::test {

class StandInTools {
 public:
  // Creates `dir`/pkexec and `dir`/setcap (the folder must exist).
  explicit StandInTools(std::string dir);

  PrivilegedTools tools() const { return {.pkexec = _dir + "/pkexec", .setcap = _dir + "/setcap"}; }

  // pkexec runs the tool it is given (the default).
  void pkexecRuns();
  // pkexec exits with `code` after printing `stderrText`, running nothing.
  void pkexecExits(int code, const std::string& stderrText = "");
  // pkexec waits until release() before it runs the tool.
  void pkexecWaits();
  void release();

  // The arguments each got, one a line; empty when it did not run.
  std::string pkexecArgs() const;
  std::string setcapArgs() const;

 private:
  void writePkexec(const std::string& body);
  std::string _dir;
};

// Puts a regular, user-only executable where the engine looks for the core
// ({appSupport}/xray/xray, folders 0755) and returns its path.
std::string placeCoreFile(const std::string& appSupport);

}  // namespace zelk::test
