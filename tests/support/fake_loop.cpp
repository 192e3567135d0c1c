#include "support/fake_loop.hpp"

#include <fmt/format.h>

namespace zelk::test {

void FakeLoopTest::mark(const std::string& event) {
  const double seconds = static_cast<double>(_fake.elapsed().count()) / 1000.0;
  _timeline.push_back(fmt::format("t={:g} {}", seconds, event));
}

}  // namespace zelk::test
