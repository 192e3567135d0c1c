/*
 * Both functions that take an exception_ptr rethrow it and let the catch clauses sort it, since
 * the pointer itself does not reveal the type it holds.
 */
#include "core/utils/errors.hpp"

namespace zelk {

std::string textForm(const std::exception& error) { return error.what(); }

std::string textForm(std::exception_ptr error) {
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

bool isCancelled(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelk
