/*
 * Writes small shell scripts that take the place of pkexec and setcap and leave their arguments in
 * files beside them. Choosing another pkexec behaviour rewrites its script, and a waiting script
 * is let go by creating a file.
 */
#include "support/privileged_tools.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

void script(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

std::string readIfThere(const std::string& path) {
  return fileExists(path) ? readFile(path) : std::string();
}

}  // namespace

StandInTools::StandInTools(std::string dir) : _dir(std::move(dir)) {
  script(_dir + "/setcap", "printf '%s\\n' \"$@\" > '" + _dir + "/setcap.args'");
  pkexecRuns();
}

void StandInTools::writePkexec(const std::string& body) {
  // The arguments are recorded before `body` runs, so they are there even when it waits or fails.
  // Each run overwrites the last.
  script(_dir + "/pkexec", "printf '%s\\n' \"$@\" > '" + _dir + "/pkexec.args'\n" + body);
}

void StandInTools::pkexecRuns() {
  writePkexec("exec \"$@\"");
}

void StandInTools::pkexecExits(int code, const std::string& stderrText) {
  // `stderrText` lands inside single quotes in the script, so it must not contain one.
  writePkexec("printf '%s' '" + stderrText + "' >&2\nexit " + std::to_string(code));
}

void StandInTools::pkexecWaits() {
  writePkexec("while [ ! -e '" + _dir + "/release' ]; do sleep 0.02; done\nexec \"$@\"");
}

void StandInTools::release() {
  writeFile(_dir + "/release", "");
}

std::string StandInTools::pkexecArgs() const {
  return readIfThere(_dir + "/pkexec.args");
}

std::string StandInTools::setcapArgs() const {
  return readIfThere(_dir + "/setcap.args");
}

std::string placeCoreFile(const std::string& appSupport) {
  const std::string dir = appSupport + "/xray";
  std::filesystem::create_directories(dir);
  ::chmod(appSupport.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  const std::string core = dir + "/xray";
  // `script` leaves the file 0755; the chmod after it narrows that to the owner.
  script(core, "exit 0");
  ::chmod(core.c_str(), 0700);
  return core;
}

}  // namespace zelk::test
