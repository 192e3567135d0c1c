#pragma once
// A failure reported by a facility of the desktop (the keyring, the browser
// launcher): a short code and the facility's own message. Text form:
// "PlatformException({code}, {message})".
#include <stdexcept>
#include <string>

namespace zelk {

class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string code, std::string message)
      : std::runtime_error("PlatformException(" + code + ", " + message + ")"),
        _code(std::move(code)),
        _message(std::move(message)) {}
  const std::string& code() const noexcept { return _code; }
  const std::string& message() const noexcept { return _message; }

 private:
  std::string _code;
  std::string _message;
};

}  // namespace zelk
