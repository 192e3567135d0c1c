#include "core/l10n/messages/ui_messages.hpp"

namespace zelk {

UiMessages UiMessages::en() {
  UiMessages m;
  m.fmtExpired = "Expired";
  m.fmtUntil = "Until ";
  m.fmtToday = "today, ";
  m.fmtYesterday = "yesterday, ";
  m.fmtOf = " of ";
  return m;
}

UiMessages UiMessages::ru() {
  UiMessages m;
  m.fmtExpired = "Истекла";
  m.fmtUntil = "До ";
  m.fmtToday = "сегодня, ";
  m.fmtYesterday = "вчера, ";
  m.fmtOf = " из ";
  return m;
}

}  // namespace zelk
