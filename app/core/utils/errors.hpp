#pragma once
// Errors that user-triggered operations raise. Each carries a ready-to-show,
// localised message; textForm() gives the text a snack bar shows.
#include <exception>
#include <stdexcept>
#include <string>

namespace zelk {

namespace detail {

// An error whose text form is a fixed prefix followed by its message.
template <class Base>
class MessageError : public Base {
 public:
  MessageError(const char* prefix, const std::string& message)
      : Base(prefix + message), _message(message) {}
  const std::string& message() const noexcept { return _message; }

 private:
  std::string _message;
};

}  // namespace detail

// A general failure. Text form: "Exception: {message}".
class AppError : public detail::MessageError<std::runtime_error> {
 public:
  explicit AppError(const std::string& message) : MessageError("Exception: ", message) {}
};

// A programming or state error. Text form: "Bad state: {message}".
class StateError : public detail::MessageError<std::logic_error> {
 public:
  explicit StateError(const std::string& message) : MessageError("Bad state: ", message) {}
};

// An HTTP exchange that failed at the protocol level (a status the caller
// refuses, a redirect loop, an unreadable answer). Text form:
// "HttpException: {message}".
class HttpError : public detail::MessageError<std::runtime_error> {
 public:
  explicit HttpError(const std::string& message) : MessageError("HttpException: ", message) {}
};

// Input that does not have the expected form (bad JSON, a bad URL, a file
// whose digest does not match). Text form: "FormatException: {message}".
class FormatError : public detail::MessageError<std::runtime_error> {
 public:
  explicit FormatError(const std::string& message) : MessageError("FormatException: ", message) {}
};

// An operation that a later one overtook, such as a connect that a
// disconnect cancelled. Not a failure: callers show and log nothing for it.
// Text form: "Cancelled: {message}".
class CancelledError : public detail::MessageError<std::runtime_error> {
 public:
  explicit CancelledError(const std::string& message) : MessageError("Cancelled: ", message) {}
};

// True when `error` is a CancelledError.
bool isCancelled(std::exception_ptr error);

// The text form of any error: what() of a std::exception, else a fixed text.
std::string textForm(std::exception_ptr error);
std::string textForm(const std::exception& error);

}  // namespace zelk
