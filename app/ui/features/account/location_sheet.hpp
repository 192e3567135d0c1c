#pragma once
// The sheet that moves an account key to another country. It lists the
// countries the key may switch to, measures the latency from this device to
// each (TCP to the country's probe host, port 443), points out the fastest
// and moves the key when one is picked; the key's subscription is then
// fetched again so its servers follow at once. Completes when it closes.
#include <gtkmm/box.h>

#include <any>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/async/loop.hpp"
#include "core/async/shared_result.hpp"
#include "core/features/account/account_models.hpp"

namespace Gtk {
class Widget;
}

namespace zelk::ui {

class AppScope;
class AppRow;
class ModalRoute;

SharedResult<std::any> showLocationSheet(Gtk::Widget& context, AppScope& scope, AccountKey key,
                                         std::string subscriptionId);

// The location with the smallest latency of 0 or more, the first one on
// ties; none when no location has such a value.
std::optional<Location> fastestLocation(const std::vector<Location>& locations,
                                        const std::map<std::string, int>& latency);

class LocationSheet : public Gtk::Box {
 public:
  LocationSheet(AppScope& scope, ModalRoute& route, AccountKey key, std::string subscriptionId);

  bool loading() const { return _loading; }
  bool probing() const { return _probing; }
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<std::string>& switching() const { return _switching; }
  const std::vector<Location>& locations() const { return _locations; }
  const std::map<std::string, int>& latency() const { return _latency; }

  void choose(const Location& location);

  // The "Fastest" row and one row per location (null/empty when not shown).
  AppRow* fastestRow() const { return _fastestRow; }
  const std::vector<AppRow*>& rows() const { return _rows; }

 private:
  Task<void> _load();
  Task<void> _probe();
  Task<void> _choose(Location location);
  void _changed();
  void _rebuild();

  AppScope& _scope;
  ModalRoute& _route;
  const AccountKey _key;
  const std::string _subscriptionId;

  std::vector<Location> _locations;
  std::map<std::string, int> _latency;
  bool _loading = true;
  bool _probing = false;
  std::optional<std::string> _error;
  std::optional<std::string> _switching;

  Gtk::Box* _content = nullptr;
  AppRow* _fastestRow = nullptr;
  std::vector<AppRow*> _rows;
  PostHandle _pending;
  PostHandle _firstLoad;
};

}  // namespace zelk::ui
