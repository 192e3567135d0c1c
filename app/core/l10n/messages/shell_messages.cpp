/*
 * Builds the English and the Russian texts of the app's frame and of the question an incoming link
 * raises. en() and ru() fill the same struct field by field, so a new field needs a line in both:
 * a forgotten string stays empty, and a forgotten function throws std::bad_function_call when
 * called. Texts with values keep a {placeholder} that is replaced at each call.
 */
#include "core/l10n/messages/shell_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

// Fills two placeholders by running fill twice, since one call handles one name. The lambda keeps
// only the pointer, so text must be a string literal or live as long as the message. The zelk::
// prefix matters: with two const char* and a std::string, an unqualified call could resolve to
// std::fill.
std::function<std::string(const std::string&, const std::string&)> keyText(const char* text) {
  return [text](const std::string& protocol, const std::string& host) {
    return zelk::fill(zelk::fill(text, "protocol", protocol), "host", host);
  };
}

}  // namespace

ShellMessages ShellMessages::en() {
  ShellMessages m;
  m.shellTabConnection = "Connection";
  m.shellTabServers = "Servers";
  m.shellTabSettings = "Settings";
  m.shellRouting = "Routing";
  m.shellAccount = "Account";
  m.shellSections = "Sections";
  m.rootAlreadySignedIn = valueText("name", "You're already signed in as {name}");
  m.rootDefaultUser = "user";
  m.linkAddSubscriptionTitle = "Add subscription?";
  m.linkAddKeyTitle = "Add server?";
  m.linkSubscriptionText = valueText("host", "A link asks to add the subscription from {host}.");
  m.linkKeyText = keyText("A link asks to add a {protocol} server at {host}.");
  // Starts with a space because it is appended to another sentence; a count of 3 gives " And 3
  // more."
  m.linkMoreKeys = [](int count) { return zelk::fill(" And {n} more.", "n", std::to_string(count)); };
  m.linkUnknownText = "A link asks to add servers to Dovo VUR.";
  m.linkScheme = valueText("scheme", "Scheme: {scheme}");
  m.linkSchemeUnencrypted = valueText("scheme", "Scheme: {scheme} (not encrypted)");
  m.linkAdd = "Add";
  m.linkCancel = "Cancel";
  return m;
}

ShellMessages ShellMessages::ru() {
  ShellMessages m;
  m.shellTabConnection = "Подключение";
  m.shellTabServers = "Серверы";
  m.shellTabSettings = "Настройки";
  m.shellRouting = "Маршрутизация";
  m.shellAccount = "Личный кабинет";
  m.shellSections = "Разделы";
  m.rootAlreadySignedIn = valueText("name", "Вы уже вошли как {name}");
  // Lower case, as it lands inside the sentence above in place of {name}.
  m.rootDefaultUser = "пользователь";
  m.linkAddSubscriptionTitle = "Добавить подписку?";
  m.linkAddKeyTitle = "Добавить сервер?";
  m.linkSubscriptionText = valueText("host", "Ссылка предлагает добавить подписку с {host}.");
  m.linkKeyText = keyText("Ссылка предлагает добавить сервер {protocol} на {host}.");
  m.linkMoreKeys = [](int count) { return zelk::fill(" И ещё {n}.", "n", std::to_string(count)); };
  m.linkUnknownText = "Ссылка предлагает добавить серверы в Dovo VUR.";
  m.linkScheme = valueText("scheme", "Схема: {scheme}");
  m.linkSchemeUnencrypted = valueText("scheme", "Схема: {scheme} (без шифрования)");
  m.linkAdd = "Добавить";
  m.linkCancel = "Отмена";
  return m;
}

}  // namespace zelk
