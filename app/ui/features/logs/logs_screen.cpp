/*
 * Shows log entries as rows of labels, with actions to reload, copy and clear them and to open the
 * core's log file. The model owns the entries, and showEntries() rebuilds the whole list from it
 * after a change. Loading and launching the viewer are coroutines started through _work, so the
 * screen stays responsive while they wait.
 */
#include "ui/features/logs/logs_screen.hpp"

#include <gio/gio.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/scrolledwindow.h>

#include "core/async/gio.hpp"
#include "core/l10n/l10n.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/theme/focus_ring.hpp"

namespace zelk::ui {
namespace {

const char* levelClasses(LogDisplayLevel level) {
  switch (level) {
    case LogDisplayLevel::warn:
      return "t-mono w-700 fg-warning-text";
    case LogDisplayLevel::error:
      return "t-mono w-700 fg-danger-text";
    default:
      // Levels other than warn and error share the accent colour.
      return "t-mono w-700 fg-accent-text";
  }
}

// One entry: its time, its label and its message, each selectable with the
// pointer. They stay out of the Tab order (600 stops for 200 lines): the
// keyboard scrolls the list, and "Copy all" copies it.
Gtk::Widget* entryRow(const VpnLogEntry& entry) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  const LogDisplayLevel level = displayLevelOf(entry);
  auto* time = makeLabel(entry.timeStr() + " ", "t-mono fg-text-muted");
  auto* label = makeLabel(std::string(labelOf(level)) + " ", levelClasses(level));
  auto* message = makeLabel(entry.message, "t-mono fg-text-primary");
  message->set_line_wrap(true);
  // Breaks inside a word when it has to, so a long path or token cannot widen a list that has no
  // horizontal scrolling.
  message->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  message->set_xalign(0);
  for (auto* part : {time, label, message}) {
    part->set_selectable(true);
    // Has to follow set_selectable(), which makes a label focusable.
    part->set_can_focus(false);
    part->set_valign(Gtk::ALIGN_START);
  }
  row->pack_start(*time, Gtk::PACK_SHRINK);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  row->pack_start(*message, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

AppButton* action(const std::string& label, std::function<void()> onPressed) {
  return Gtk::make_managed<AppButton>(AppButtonProps{
      .label = label, .onPressed = std::move(onPressed), .variant = AppButtonVariant::plain});
}

}  // namespace

LogsScreen::LogsScreen(std::string coreLogFile)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), _model(std::move(coreLogFile)) {
  const auto& m = L10n::s();
  get_style_context()->add_class("app-background");
  set_margin_start(20);
  set_margin_end(20);
  set_margin_top(16);
  set_margin_bottom(20);
  auto* refreshButton = action(m.logsRefresh, [this] { refresh(); });
  _copy = action(m.logsCopyAll, [this] { copyAll(); });
  _clear = action(m.logsClear, [this] { clear(); });
  pack_start(*Gtk::make_managed<PageHeader>(
                 m.logsTitle, std::vector<Gtk::Widget*>{refreshButton, _copy, _clear}, m.logsBack),
             Gtk::PACK_SHRINK);

  auto* fileRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* fileLabel = makeLabel(m.logsCoreFile, "t-body fg-text-primary");
  fileLabel->set_xalign(0);
  fileRow->pack_start(*fileLabel, Gtk::PACK_EXPAND_WIDGET);
  fileRow->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = m.logsOpen,
                                                   .onPressed = [this] { openCoreLog(); },
                                                   .variant = AppButtonVariant::secondary}),
      Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<AppCard>(*fileRow, AppCardProps{.bordered = true}),
             Gtk::PACK_SHRINK);

  _list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*_list);
  followFocus(*scroller);
  auto* card = Gtk::make_managed<AppCard>(*scroller, AppCardProps{.bordered = true});
  pack_start(*card, Gtk::PACK_EXPAND_WIDGET);

  // Comes after _list, _copy and _clear are created, since it uses all three. It fills the screen
  // with what the model already has, and load() fills it again when its work is done.
  showEntries();
  _work.spawn(load(false));
}

// Waits for the model first, then rebuilds the rows, so they reflect the finished read.
Task<void> LogsScreen::load(bool refresh) {
  if (refresh) {
    co_await _model.refresh();
  } else {
    co_await _model.open();
  }
  showEntries();
}

void LogsScreen::showEntries() {
  // Deleting a child also takes it out of the box. get_children() returns a separate list, so the
  // loop is not disturbed by that.
  for (Gtk::Widget* child : _list->get_children()) delete child;
  const auto& entries = _model.entries();
  if (entries.empty()) {
    auto* empty = makeLabel(L10n::s().logsEmpty, "t-body fg-text-muted");
    empty->set_vexpand(true);
    _list->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
  }
  for (const auto& entry : entries) _list->pack_start(*entryRow(entry), Gtk::PACK_SHRINK);
  // New gtkmm widgets start hidden, so the rows just added have to be shown.
  _list->show_all();
  const bool any = !entries.empty();
  // With no entries both buttons get an empty handler. The real ones are put back as soon as a
  // rebuild finds entries.
  _copy->setOnPressed(any ? std::function<void()>([this] { copyAll(); }) : nullptr);
  _clear->setOnPressed(any ? std::function<void()>([this] { clear(); }) : nullptr);
}

void LogsScreen::refresh() {
  _work.spawn(load(true));
  showEntries();  // the VPN log's new lines at once
}

void LogsScreen::copyAll() {
  // Takes the text from the model, not from the labels, so a selection on screen has no effect on
  // it.
  Gtk::Clipboard::get()->set_text(_model.copyAllText());
  showSnackBar(*this, L10n::s().logsCopied);
}

void LogsScreen::clear() {
  _model.clear();
  showEntries();
}

void LogsScreen::openCoreLog() {
  const std::string& path = _model.coreLogFile();
  // A missing file or a directory ends here with a message, and no viewer is started.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    showSnackBar(*this, L10n::s().logsCoreNotFound);
    return;
  }
  _work.spawn(launchViewer(path));
}

// Takes the path by value: the coroutine keeps its own copy while suspended, independent of the
// model's string.
Task<void> LogsScreen::launchViewer(std::string path) {
  bool opened = false;
  // The conversion returns null for a path that is not absolute; `opened` then stays false and the
  // message at the end appears.
  if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
    // Copying lets the C string be freed before the wait, so an exception cannot leak it. The copy
    // lives in the coroutine's frame, which keeps the captured reference valid until the call
    // finishes.
    const std::string link = uri;
    g_free(uri);
    try {
      opened = co_await GioCall<bool>(
          [&link](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
            g_app_info_launch_default_for_uri_async(link.c_str(), nullptr, cancel, ready, data);
          },
          [](GObject*, GAsyncResult* result, GError** error) {
            return g_app_info_launch_default_for_uri_finish(result, error) == TRUE;
          });
    } catch (const IoError&) {
      // A failed launch is not passed on; it ends in the same message as a failed conversion.
      opened = false;
    }
  }
  // Shows the path as a fallback, so the user can still find the file by hand.
  if (!opened) showSnackBar(*this, L10n::s().logsPath(path));
}

}  // namespace zelk::ui
