/*
 * Holds the English and Russian answers about giving the core its permissions, and picks between
 * them at run time. en() and ru() fill the same fields; current() keeps one built copy of each and
 * returns the one that fits the language L10n has at that moment. Texts with a path, error,
 * command or checksum are lambdas that take the finished value as a string.
 */
#include "core/l10n/messages/grant_messages.hpp"

#include "core/l10n/l10n.hpp"

namespace zelk {

GrantMessages GrantMessages::en() {
  GrantMessages m;
  m.grantNotAuthorized = "Not authorised: the core's permissions were not changed";
  // The 256 MiB limit is fixed text in both languages and has to match the check that rejects the
  // file.
  m.grantBadFile = "The core is not a regular file of at most 256 MiB; permissions were not given";
  m.grantCoreChanged =
      "The core changed while it was being copied; permissions were not given. Try again";
  m.grantHelperFailed = [](const std::string& error) {
    return "The system helper could not give the core its permissions: " + error;
  };
  m.grantRefusedExecutable = [](const std::string& command) {
    return "Other users can run the core, and the permissions would be theirs too. Run in a "
           "terminal: " +
           command + ", then try again";
  };
  m.grantCoreSwapped = [](const std::string& path) {
    return "The core " + path +
           " was replaced while the password was asked for; its permissions were taken back. "
           "Check the file and try again";
  };
  m.grantHelperInstalled = "System helper: installed";
  m.grantHelperMissing = "System helper: not installed (permissions are given with pkexec)";
  m.grantTrustedCopy = [](const std::string& path, const std::string& sha256) {
    return "Trusted core: " + path + " (SHA-256 " + sha256 + ")";
  };
  m.grantNoTrustedCopy = "Trusted core: none";
  return m;
}

GrantMessages GrantMessages::ru() {
  GrantMessages m;
  m.grantNotAuthorized = "Нет разрешения: права ядра не изменены";
  m.grantBadFile = "Ядро — не обычный файл размером до 256 МиБ; права не выданы";
  m.grantCoreChanged = "Ядро изменилось во время копирования; права не выданы. Попробуйте снова";
  m.grantHelperFailed = [](const std::string& error) {
    return "Системный помощник не смог выдать ядру права: " + error;
  };
  m.grantRefusedExecutable = [](const std::string& command) {
    return "Ядро могут запускать другие пользователи, и права достались бы и им. Выполните в "
           "терминале: " +
           command + ", затем попробуйте снова";
  };
  m.grantCoreSwapped = [](const std::string& path) {
    return "Ядро " + path +
           " подменили, пока спрашивался пароль; права у него отозваны. Проверьте файл и "
           "попробуйте снова";
  };
  m.grantHelperInstalled = "Системный помощник: установлен";
  m.grantHelperMissing = "Системный помощник: не установлен (права выдаются через pkexec)";
  m.grantTrustedCopy = [](const std::string& path, const std::string& sha256) {
    return "Доверенное ядро: " + path + " (SHA-256 " + sha256 + ")";
  };
  m.grantNoTrustedCopy = "Доверенное ядро: нет";
  return m;
}

const GrantMessages& GrantMessages::current() {
  // Built on the first call, with initialisation that C++ makes thread-safe, and kept until the
  // program ends, so the returned reference stays valid. Both languages are built, whichever is in
  // use.
  static const GrantMessages en = GrantMessages::en();
  static const GrantMessages ru = GrantMessages::ru();
  // The language is read again on each call, so a reference held across a switch still shows the
  // old one. The match is exact: "ru" gives Russian, while "en" or "ru_RU" gives English.
  return L10n::s().localeName == "ru" ? ru : en;
}

}  // namespace zelk
