#pragma once
// Cards, lists and rows: the blocks that settings, sheets and server lists
// are made of. Children are managed widgets; containers take ownership.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "core/theme/app_colors.hpp"
#include "ui/components/surface.hpp"

namespace zelk::ui {

// A label in a text style and colour given as style classes
// ("t-body fg-text-muted w-600").
Gtk::Label* makeLabel(const std::string& text, const char* classes);

struct AppCardProps {
  int padding = 16;
  std::function<void()> onTap{};
  std::optional<ColorRole> color{};  // default surface
  int borderRadius = 20;
  bool bordered = false;
};

// A rounded card; the whole card is a touch area when onTap is set.
class AppCard : public Surface {
 public:
  AppCard(Gtk::Widget& child, AppCardProps props = {});
};

// A bordered card with 24 px corners and no inner spacing, stacking rows with
// a 1 px line between two of them, indented from the start.
class AppList : public Surface {
 public:
  explicit AppList(int dividerIndent = 16);
  void append(Gtk::Widget& child);
  int count() const { return _count; }

 private:
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  int _dividerIndent;
  int _count = 0;
};

struct AppRowProps {
  std::string title{};
  std::string subtitle{};
  std::optional<ColorRole> subtitleColor{};
  Gtk::Widget* leading = nullptr;
  Gtk::Widget* trailing = nullptr;
  std::function<void()> onTap{};
  std::optional<ColorRole> titleColor{};
  bool chevron = true;
  bool bold = false;
};

// A list row: leading, title over subtitle, trailing, and a chevron when it
// is tappable. 56 px high, 64 with a subtitle.
class AppRow : public Surface {
 public:
  explicit AppRow(AppRowProps props);
  Gtk::Label& titleLabel() { return *_title; }
  Gtk::Label* subtitleLabel() { return _subtitle; }
  bool hasChevron() const { return _chevron; }

 private:
  Gtk::Label* _title;
  Gtk::Label* _subtitle = nullptr;
  bool _chevron = false;
};

// The value at the right of a row: muted body text, tabular figures.
Gtk::Label* RowValue(const std::string& text);
// One line above a list card.
Gtk::Label* SectionHeader(const std::string& text, bool large = false);
// An explanatory caption under a list card.
Gtk::Label* SectionFooter(const std::string& text, std::optional<ColorRole> color = {});

// A card in dangerSoft: clock icon, message and an action button.
class AlertBanner : public Gtk::Box {
 public:
  AlertBanner(const std::string& text, const std::string& actionLabel,
              std::function<void()> onAction);
};

}  // namespace zelk::ui
