#pragma once
// Fault switches of the stand-in core (FAKE_XRAY_*, see tools/fake-xray) for
// a core that the engine starts. The engine gives the core a small
// environment of its own, so the switches go in "fake-xray.env" beside the
// configuration the core runs, which the stand-in reads too.
#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

class FakeSwitches {
 public:
  // `workDir` is the engine's folder ({appSupport}/xray).
  FakeSwitches(std::string workDir, std::vector<std::pair<std::string, std::string>> switches);
  ~FakeSwitches();
  FakeSwitches(const FakeSwitches&) = delete;
  FakeSwitches& operator=(const FakeSwitches&) = delete;

 private:
  std::string _file;
};

}  // namespace zelk::test
