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
  m.pingMs = [](int ms) { return std::to_string(ms) + " ms"; };
  m.uiSelected = "Selected";
  m.uiClose = "Close";
  m.uiBack = "Back";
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
  return m;
}

}  // namespace zelk
