/*
 * Writes the switches as NAME=value lines before the core starts and deletes the file on
 * destruction, so a later core in the same folder starts without them.
 */
#include "support/fake_switches.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zelk::test {

FakeSwitches::FakeSwitches(std::string workDir,
                           std::vector<std::pair<std::string, std::string>> switches)
    : _file(workDir + "/fake-xray.env") {
  std::filesystem::create_directories(workDir);
  std::ofstream out(_file, std::ios::trunc);
  for (const auto& [name, value] : switches) out << name << "=" << value << "\n";
}

FakeSwitches::~FakeSwitches() {
  ::unlink(_file.c_str());
}

}  // namespace zelk::test
