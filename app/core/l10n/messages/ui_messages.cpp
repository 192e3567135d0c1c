/*
 * Supplies the small shared texts of formatting, common controls and the tray menu. The fmt pieces
 * are fragments joined directly to a date, time or amount, so their spaces and commas belong to
 * the text and must survive editing.
 */
#include "core/l10n/messages/ui_messages.hpp"

namespace zelk {

UiMessages UiMessages::en() {
  UiMessages m;
  m.fmtExpired = "Expired";
  m.fmtUntil = "Until ";
  m.fmtToday = "today, ";
  m.fmtYesterday = "yesterday, ";
  m.fmtOf = " of ";
  m.pingNoResponse = "no response";
  // The unit is part of the translation: 42 gives "42 ms" here and "42 мс" in Russian.
  m.pingMs = [](int ms) { return std::to_string(ms) + " ms"; };
  m.uiSelected = "Selected";
  m.uiClose = "Close";
  m.uiBack = "Back";
  m.trayShow = "Open Dovo VUR";
  m.trayConnect = "Connect";
  m.trayDisconnect = "Disconnect";
  m.trayQuit = "Quit";
  return m;
}

UiMessages UiMessages::ru() {
  UiMessages m;
  m.fmtExpired = "Истекла";
  m.fmtUntil = "До ";
  m.fmtToday = "сегодня, ";
  m.fmtYesterday = "вчера, ";
  m.fmtOf = " из ";
  m.pingNoResponse = "нет ответа";
  m.pingMs = [](int ms) { return std::to_string(ms) + " мс"; };
  m.uiSelected = "Выбран";
  m.uiClose = "Закрыть";
  m.uiBack = "Назад";
  m.trayShow = "Открыть Dovo VUR";
  m.trayConnect = "Подключить";
  m.trayDisconnect = "Отключить";
  m.trayQuit = "Выход";
  return m;
}

}  // namespace zelk
