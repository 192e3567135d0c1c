// Linked into every test program (not part of the support library, whose
// objects are linked only when used): whatever a test starts through
// Subprocess (zelkctl, the stand-in core, shell scripts) ends with the test
// process, also when that dies on a failed assertion or a signal.
#include "core/async/process.hpp"

namespace {

[[maybe_unused]] const bool kChildrenEndWithTheTest = [] {
  zelk::Subprocess::endChildrenWithThisProcess();
  return true;
}();

}  // namespace
