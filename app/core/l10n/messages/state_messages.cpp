/*
 * Builds the texts for import results, connection notices and the power button in both languages.
 * Messages with several values, or with a value from outside, are mostly joined with + in a
 * lambda, while the power errors go through valueText and its named placeholder. Either way
 * nothing is formatted until the caller invokes the function, and each call returns a new string.
 */
#include "core/l10n/messages/state_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {

StateMessages StateMessages::en() {
  StateMessages m;
  m.importUnsupportedFormat = "Unsupported key format.";
  m.importUnrecognizedKey = "Couldn't recognize the key.";
  m.importNoSupportedServers = "The subscription has no supported servers.";
  // The path "Settings → Logs" is plain text here, not taken from the labels of those screens, so
  // renaming them means editing this sentence in both languages.
  m.importUnreadableFormat = [](const std::string& kind) {
    return "The server returned the subscription as " + kind +
           " – the app can't read this format. See Settings → Logs for details.";
  };
  m.importAdded = [](const std::string& name) { return "Added: " + name; };
  // The number follows a colon so that the wording suits every count and needs no plural form:
  // "Servers added: 1" and "Servers added: 5" both read correctly.
  m.importServersAdded = [](int64_t count) { return "Servers added: " + std::to_string(count); };
  // Joining with + inserts both names exactly as given, so a server name that itself contains
  // braces is not mistaken for a placeholder.
  m.noticeSwitched = [](const std::string& from, const std::string& to) {
    return "“" + from + "” isn’t responding – switched to “" + to + "”";
  };
  // Both numbers are printed as passed, without a range check: attempt 2 with limit 5 ends in "(2
  // of 5)".
  m.noticeCoreRestarting = [](int attempt, int limit) {
    return "The core stopped unexpectedly – reconnecting (" + std::to_string(attempt) + " of " +
           std::to_string(limit) + ")";
  };
  m.powerDisconnectError = valueText("error", "Disconnect error: {error}");
  m.powerConnectError = valueText("error", "Connection error: {error}");
  m.powerTunnelStopped = valueText("message", "Tunnel stopped: {message}");
  // Names a position on the screen, so it has to change together with the layout.
  m.powerChooseServer = "Choose a server from the list on the right";
  return m;
}

StateMessages StateMessages::ru() {
  StateMessages m;
  m.importUnsupportedFormat = "Неподдерживаемый формат ключа.";
  m.importUnrecognizedKey = "Не удалось распознать ключ.";
  m.importNoSupportedServers = "В подписке нет ни одного поддерживаемого сервера.";
  m.importUnreadableFormat = [](const std::string& kind) {
    return "Сервер вернул подписку как " + kind +
           " – такой формат приложение не читает. Подробности в «Настройки → Логи».";
  };
  m.importAdded = [](const std::string& name) { return "Добавлен: " + name; };
  m.importServersAdded = [](int64_t count) {
    return "Добавлено серверов: " + std::to_string(count);
  };
  m.noticeSwitched = [](const std::string& from, const std::string& to) {
    return "«" + from + "» не отвечает – переключились на «" + to + "»";
  };
  m.noticeCoreRestarting = [](int attempt, int limit) {
    return "Ядро неожиданно остановилось – переподключаемся (" + std::to_string(attempt) +
           " из " + std::to_string(limit) + ")";
  };
  m.powerDisconnectError = valueText("error", "Ошибка отключения: {error}");
  m.powerConnectError = valueText("error", "Ошибка подключения: {error}");
  m.powerTunnelStopped = valueText("message", "Туннель остановлен: {message}");
  m.powerChooseServer = "Выберите сервер в списке справа";
  return m;
}

}  // namespace zelk
