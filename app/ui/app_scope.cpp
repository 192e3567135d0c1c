#include "ui/app_scope.hpp"

#include <gtkmm/clipboard.h>

#include "core/async/shared_result.hpp"

namespace zelk::ui {

Task<void> openExternalLink(AppScope& scope, std::string url) {
  if (!scope.openUrl) co_return;
  try {
    co_await scope.openUrl(std::move(url));
  } catch (...) {
    // Opening a page is a convenience: nothing to show when it fails.
  }
}

Task<std::string> clipboardText(AppScope& scope) {
  if (scope.readClipboard) co_return co_await scope.readClipboard();
  Completer<std::string> done;
  Gtk::Clipboard::get()->request_text(
      [done](const Glib::ustring& text) mutable { done.complete(std::string(text)); });
  co_return co_await done.result();
}

}  // namespace zelk::ui
