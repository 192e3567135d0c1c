#pragma once
// Errors that user-triggered operations raise. Each carries a ready-to-show,
// localised message; textForm() gives the text a snack bar shows.
#include <exception>
#include <stdexcept>
#include <string>

namespace zelk {

// A general failure. Text form: "Exception: {message}".
class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& message)
      : std::runtime_error("Exception: " + message), _message(message) {}
  const std::string& message() const noexcept { return _message; }

 private:
  std::string _message;
};

// A programming or state error. Text form: "Bad state: {message}".
class StateError : public std::logic_error {
 public:
  explicit StateError(const std::string& message)
      : std::logic_error("Bad state: " + message), _message(message) {}
  const std::string& message() const noexcept { return _message; }

 private:
  std::string _message;
};

// The text form of any error: what() of a std::exception, else a fixed text.
std::string textForm(std::exception_ptr error);
std::string textForm(const std::exception& error);

}  // namespace zelk
