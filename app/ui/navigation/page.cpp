/*
 * Builds the page header and the scrolling column that pages are made of. A header with a back
 * label leaves navigation to maybePop(), which looks for the navigator around the header at the
 * time of the click.
 */
#include "ui/navigation/page.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "core/theme/tokens.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/focus_ring.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {

// Without a back label the title shares the row with the actions and is cut with an ellipsis. With
// one, the back link takes its place and the title moves to a line of its own below, where it may
// wrap.
PageHeader::PageHeader(const std::string& title, const std::vector<Gtk::Widget*>& actions,
                       const std::string& backLabel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_size_request(-1, 44);
  _title = makeLabel(title, "t-display fg-text-primary");
  if (backLabel.empty()) {
    _title->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*_title, Gtk::PACK_EXPAND_WIDGET);
  } else {
    _back = Gtk::make_managed<Gtk::Button>();
    addClasses(*_back, "page-header-back app-transparent");
    _back->set_focus_on_click(false);
    auto* link = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    link->pack_start(*Gtk::make_managed<AppIcon>(IconRole::chevronLeft, 24), Gtk::PACK_SHRINK);
    link->pack_start(*makeLabel(backLabel, "t-body-large w-500"), Gtk::PACK_SHRINK);
    _back->add(*link);
    _back->get_accessible()->set_name(backLabel);
    _back->signal_clicked().connect([this] { maybePop(*this); });
    auto* ring = Gtk::make_managed<FocusRing>(*_back, FocusRing::Style{22, false, 4, 3});
    ring->set_halign(Gtk::ALIGN_START);
    row->pack_start(*ring, Gtk::PACK_SHRINK);
    // An empty box takes up the spare width, keeping the actions at the right edge.
    row->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  }
  for (auto* action : actions) {
    action->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*action, Gtk::PACK_SHRINK);
  }
  pack_start(*row, Gtk::PACK_SHRINK);
  if (!backLabel.empty()) {
    _title->set_line_wrap(true);
    pack_start(*_title, Gtk::PACK_SHRINK);
  }
}

TabPage::TabPage(Gtk::Widget& header, const std::vector<Gtk::Widget*>& children) {
  // No horizontal scrolling: the page is at least as wide as its column's minimum.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _column.set_margin_start(AppMetrics::kPageMargin);
  _column.set_margin_end(AppMetrics::kPageMargin);
  // No system insets on the desktop: the bare margins remain.
  _column.set_margin_top(16);
  _column.set_margin_bottom(24);
  _column.pack_start(header, Gtk::PACK_SHRINK);
  for (auto* child : children) append(*child);
  add(_column);
}

// Does not show the child; one added after the page was shown needs its own show().
void TabPage::append(Gtk::Widget& child) {
  _column.pack_start(child, Gtk::PACK_SHRINK);
}

}  // namespace zelk::ui
