#include "ui/features/account/location_sheet.hpp"

#include "ui/app_scope.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/sheet.hpp"
#include "ui/navigation/overlay_host.hpp"

namespace zelk::ui {

// Placeholder until the sheet is built.
SharedResult<std::any> showLocationSheet(Gtk::Widget& context, AppScope&, AccountKey,
                                         std::string) {
  return showAppSheet(context, [](ModalRoute&) {
    return Gtk::make_managed<AppSheet>("Location", "",
                                       *makeLabel("LocationSheet", "t-body fg-text-primary"));
  });
}

}  // namespace zelk::ui
