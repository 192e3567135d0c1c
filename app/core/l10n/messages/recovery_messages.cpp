/*
 * Gives the status texts for bringing the tunnel back, in English and Russian; the three are fixed
 * strings, so en() and ru() just fill a struct and return it.
 */
#include "core/l10n/messages/recovery_messages.hpp"

namespace zelk {

RecoveryMessages RecoveryMessages::en() {
  RecoveryMessages m;
  m.recoveryNoNetwork = "No network: waiting to reconnect";
  m.recoveryAfterSleep = "Reconnecting after sleep";
  m.recoveryAfterNetworkChange = "The network changed: reconnecting";
  return m;
}

RecoveryMessages RecoveryMessages::ru() {
  RecoveryMessages m;
  m.recoveryNoNetwork = "Нет сети: ждём, чтобы переподключиться";
  m.recoveryAfterSleep = "Переподключаемся после сна";
  m.recoveryAfterNetworkChange = "Сеть сменилась: переподключаемся";
  return m;
}

}  // namespace zelk
