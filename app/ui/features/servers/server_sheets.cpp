#include "ui/features/servers/server_sheets.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/sheet.hpp"
#include "ui/navigation/overlay_host.hpp"

namespace zelk::ui {

// Placeholders until the sheets are built.
SharedResult<std::any> showAddServerSheet(Gtk::Widget& context, AppScope&) {
  return showAppSheet(context, [](ModalRoute&) {
    return Gtk::make_managed<AppSheet>("Add server", "",
                                       *makeLabel("AddServerSheet", "t-body fg-text-primary"));
  });
}

SharedResult<std::any> showSubscriptionSheet(Gtk::Widget& context, AppScope&, std::string id) {
  return showAppSheet(context, [id](ModalRoute&) {
    return Gtk::make_managed<AppSheet>(id, "", *makeLabel("SubscriptionSheet", "t-body fg-text-primary"));
  });
}

}  // namespace zelk::ui
