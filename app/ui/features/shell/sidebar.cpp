/*
 * Lays out a fixed-width column whose entries report presses through callbacks. This code does not
 * move the highlight on a press: that happens when setIndex() is called, first by the constructor
 * and later by the owner.
 */
#include "ui/features/shell/sidebar.hpp"

#include "core/l10n/l10n.hpp"
#include "ui/components/cards.hpp"
#include "ui/components/surface.hpp"
#include "ui/features/settings/core_status.hpp"
#include "ui/features/shell/nav_button.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {

Sidebar::Sidebar(AppScope& scope, int index, std::function<void(int)> onSelect,
                 std::function<void()> onAccount)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  const auto& m = L10n::s();
  addClasses(*this, "sidebar");
  set_size_request(232, -1);
  get_accessible()->set_name(m.shellSections);

  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  brand->pack_start(*Gtk::make_managed<RaziVizu>(24), Gtk::PACK_SHRINK);
  brand->pack_start(*makeLabel("Dovo VUR", "t-brand fg-text-primary"), Gtk::PACK_SHRINK);
  brand->set_margin_start(20);
  brand->set_margin_top(20);
  brand->set_margin_bottom(20);
  pack_start(*brand, Gtk::PACK_SHRINK);

  // The order fixes the page numbers: 0 connection, 1 routing, 2 settings, as passed to onSelect
  // and setIndex().
  const struct {
    IconRole icon;
    const std::string& label;
  } pages[] = {{IconRole::power, m.shellTabConnection},
               {IconRole::arrowsLeftRight, m.shellRouting},
               {IconRole::gear, m.shellTabSettings}};
  for (int i = 0; i < 3; ++i) {
    // i is captured by value, since the loop variable is gone by the time a press arrives.
    auto* entry = Gtk::make_managed<NavButton>(pages[i].icon, pages[i].label,
                                               NavButton::Layout::entry,
                                               [onSelect, i] { onSelect(i); });
    _entries.push_back(entry);
  }
  // The account is a page of its own over the whole window: never selected.
  _entries.push_back(Gtk::make_managed<NavButton>(IconRole::person, m.shellAccount,
                                                  NavButton::Layout::entry, std::move(onAccount)));
  for (NavButton* entry : _entries) {
    entry->set_margin_start(12);
    entry->set_margin_end(12);
    pack_start(*entry, Gtk::PACK_SHRINK);
  }
  auto* status = Gtk::make_managed<CoreStatus>(scope);
  status->set_margin_start(12);
  status->set_margin_end(12);
  status->set_margin_bottom(16);
  pack_end(*status, Gtk::PACK_SHRINK);
  // Comes last because setIndex() reads the first three entries without a range check.
  setIndex(index);
}

// Sets every page entry, so the old highlight goes as the new one comes: setIndex(1) gives false,
// true, false. The account entry at place 3 is left alone.
void Sidebar::setIndex(int index) {
  for (int i = 0; i < 3; ++i) _entries[size_t(i)]->setSelected(i == index);
}

}  // namespace zelk::ui
