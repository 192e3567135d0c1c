/*
 * Keeps a stack of pages inside a Gtk::Stack and moves the keyboard focus along with them. _pages
 * and _openers grow and shrink together: the opener at a place is the widget that had the focus
 * when that page was pushed. Going back shows the earlier page, removes the later ones and then
 * lets focusShown() return the focus. The first page is never popped.
 */
#include "ui/navigation/navigator.hpp"

#include <gtkmm/container.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>

namespace zelk::ui {
namespace {

constexpr unsigned kTransitionMs = 250;

// The first navigator inside `widget` (breadth-first over visible children).
Navigator* nestedIn(Gtk::Widget& widget) {
  if (auto* navigator = dynamic_cast<Navigator*>(&widget)) return navigator;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (container == nullptr) return nullptr;
  std::vector<Gtk::Widget*> level = container->get_children();
  while (!level.empty()) {
    std::vector<Gtk::Widget*> next;
    for (auto* child : level) {
      if (!child->get_visible()) continue;
      if (auto* navigator = dynamic_cast<Navigator*>(child)) return navigator;
      if (auto* inner = dynamic_cast<Gtk::Container*>(child)) {
        // A stack shows only its visible child.
        if (auto* stack = dynamic_cast<Gtk::Stack*>(inner)) {
          if (auto* shown = stack->get_visible_child()) next.push_back(shown);
          // The hidden pages of a stack must not receive a back request, so its other children are
          // skipped.
          continue;
        }
        for (auto* grandchild : inner->get_children()) next.push_back(grandchild);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

}  // namespace

Navigator::Navigator(Gtk::Widget& first) {
  set_transition_duration(kTransitionMs);
  set_hhomogeneous(true);
  set_vhomogeneous(true);
  add(first, "page-0");
  first.show();
  _pages.push_back(&first);
  // An empty opener for the first page keeps the two lists aligned.
  _openers.emplace_back();
}

void Navigator::push(Gtk::Widget& page) {
  // The serial only grows, so a name is not used again after a pop.
  add(page, "page-" + std::to_string(++_serial));
  // A page arrives whole; parts it keeps hidden are marked no_show_all.
  page.show_all();
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT);
  // The focus is read before the switch, because hiding the old page can drop it. No focus at all
  // counts as being here, but focus elsewhere in the window is left where it is.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  const bool focusHere = focus == nullptr || focus->is_ancestor(*this);
  set_visible_child(page);
  _pages.push_back(&page);
  _openers.push_back(focus != nullptr ? WeakWidget(*focus) : WeakWidget());
  if (focusHere && window != nullptr) page.child_focus(Gtk::DIR_TAB_FORWARD);
}

void Navigator::focusShown(Gtk::Widget* opener) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr) return;
  Gtk::Widget* focus = window->get_focus();
  // Only when the focus was on the page that went (GTK dropped it then).
  if (focus != nullptr && focus->is_ancestor(*this) && focus->is_ancestor(top())) return;
  if (focus != nullptr && !focus->is_ancestor(*this)) return;
  // The opener may have been destroyed, hidden or disabled meanwhile, or may lie outside the shown
  // page; the focus then goes to the page's first stop in tab order.
  if (opener != nullptr && opener->is_ancestor(top()) && opener->is_visible() &&
      opener->is_sensitive()) {
    opener->grab_focus();
    return;
  }
  top().child_focus(Gtk::DIR_TAB_FORWARD);
}

bool Navigator::pop() {
  if (!canPop()) return false;
  Gtk::Widget* leaving = _pages.back();
  // Copied before pop_back() destroys the element; being weak, it does not keep the widget alive.
  WeakWidget opener = _openers.back();
  _pages.pop_back();
  _openers.pop_back();
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT);
  set_visible_child(*_pages.back());
  // The transition works from a snapshot, so the page can go now.
  remove(*leaving);
  focusShown(opener.get());
  return true;
}

void Navigator::popToFirst() {
  if (!canPop()) return;
  std::vector<Gtk::Widget*> leaving(_pages.begin() + 1, _pages.end());
  // Place 1 holds what opened the second page, normally a control on the first. With pages A, B,
  // C, the opener of C was on B, which is leaving too.
  WeakWidget opener = _openers[1];
  _pages.resize(1);
  _openers.resize(1);
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT);
  set_visible_child(*_pages.front());
  for (auto* page : leaving) remove(*page);
  focusShown(opener.get());
}

bool Navigator::handleBack() {
  // The innermost navigator goes first: each one passes the request down and pops its own page
  // only if nothing below did. False means that only first pages are left.
  if (auto* inner = nestedIn(top()); inner != nullptr && inner->handleBack()) return true;
  return pop();
}

Navigator* Navigator::of(Gtk::Widget& widget) {
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* navigator = dynamic_cast<Navigator*>(w)) return navigator;
  }
  return nullptr;
}

// Climbs to the top without stopping, so the outermost navigator overwrites the nearer ones; of()
// stops at the nearest. Both start at the parent, so a navigator does not find itself.
Navigator* Navigator::rootOf(Gtk::Widget& widget) {
  Navigator* found = nullptr;
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* navigator = dynamic_cast<Navigator*>(w)) found = navigator;
  }
  return found;
}

// Pops only the nearest navigator and does not try outer ones when that one is at its first page.
bool maybePop(Gtk::Widget& widget) {
  auto* navigator = Navigator::of(widget);
  return navigator != nullptr && navigator->pop();
}

}  // namespace zelk::ui
