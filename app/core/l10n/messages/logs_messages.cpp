/*
 * Fills the logs screen's texts in English and Russian, as plain strings except for the path line,
 * which valueText turns into a function taking the path.
 */
#include "core/l10n/messages/logs_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
LogsMessages LogsMessages::en() {
  LogsMessages m;
  m.logsTitle = "Logs";
  m.logsBack = "Settings";
  m.logsRefresh = "Refresh";
  m.logsCopyAll = "Copy all";
  m.logsClear = "Clear";
  m.logsCoreFile = "Xray log – separate file";
  m.logsOpen = "Open";
  m.logsEmpty = "No logs";
  m.logsCopied = "Logs copied to clipboard";
  m.logsCoreNotFound = "File xray-error.log not found";
  // The name passed first is the one in braces in the template; the two have to be renamed
  // together, in ru() as well.
  m.logsPath = valueText("path", "Path: {path}");
  return m;
}

LogsMessages LogsMessages::ru() {
  LogsMessages m;
  m.logsTitle = "Логи";
  m.logsBack = "Настройки";
  m.logsRefresh = "Обновить";
  m.logsCopyAll = "Скопировать всё";
  m.logsClear = "Очистить";
  m.logsCoreFile = "Журнал Xray – отдельным файлом";
  m.logsOpen = "Открыть";
  m.logsEmpty = "Логи пусты";
  m.logsCopied = "Логи скопированы в буфер обмена";
  m.logsCoreNotFound = "Файл xray-error.log не найден";
  m.logsPath = valueText("path", "Путь: {path}");
  return m;
}

}  // namespace zelk
