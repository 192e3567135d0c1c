/*
 * Makes one NavButton per item and reports a tap as the item's position. The bar does not move its
 * own selection on a tap: the owner answers by calling setIndex().
 */
#include "ui/features/shell/floating_tab_bar.hpp"

#include "core/l10n/l10n.hpp"
#include "ui/components/surface.hpp"
#include "ui/features/shell/nav_button.hpp"

namespace zelk::ui {

FloatingTabBar::FloatingTabBar(const std::vector<TabBarItem>& items, int index,
                               std::function<void(int)> onSelect)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), _onSelect(std::move(onSelect)) {
  addClasses(*this, "tab-bar");
  set_homogeneous(true);
  get_accessible()->set_role(Atk::ROLE_PAGE_TAB_LIST);
  get_accessible()->set_name(L10n::s().shellSections);
  for (size_t i = 0; i < items.size(); ++i) {
    // Desktops have no haptic feedback to play before a change of tab.
    auto* button = Gtk::make_managed<NavButton>(items[i].icon, items[i].label, NavButton::Layout::tab,
                                                [this, i] { _onSelect(int(i)); });
    _buttons.push_back(button);
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  }
  // Marks the starting button without calling _onSelect, since NavButton ignores changes made
  // through setSelected().
  setIndex(index);
}

void FloatingTabBar::setIndex(int index) {
  for (size_t i = 0; i < _buttons.size(); ++i) _buttons[i]->setSelected(int(i) == index);
}

}  // namespace zelk::ui
