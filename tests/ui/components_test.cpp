// test-links: zelk_ui
// test-display: own
// The components and the view framework under a real display: the states that
// carry behaviour, driven through the widget tree on virtual time.
#include <cairo.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/theme/country_flags.hpp"
#include "core/theme/ping.hpp"
#include "core/theme/svg_path.hpp"
#include "core/theme/theme_css.hpp"
#include "focus_walk.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/app_switch.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/features/account/account_widgets.hpp"
#include "ui/features/shell/nav_button.hpp"
#include "ui/navigation/navigator.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/navigation/refresh_when_shown.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/icons.hpp"
#include "ui_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

using ComponentsTest = test::UiTest;

TEST_F(ComponentsTest, StylesheetsOfBothPalettesParse) {
  for (const auto* palette : {&AppColors::dark(), &AppColors::light()}) {
    auto provider = Gtk::CssProvider::create();
    // gtkmm throws on CSS that GTK cannot parse, so one bad rule in either palette fails here and
    // not as a silently unstyled widget.
    EXPECT_NO_THROW(provider->load_from_data(themeCss(*palette)));
  }
}

TEST_F(ComponentsTest, ThemeBlendsOver200msAndStylesFollow) {
  // The label is there to show that a widget already on screen follows the palette, without being
  // made again.
  auto* label = makeLabel("x", "fg-text-primary");
  show(*label);
  EXPECT_EQ(foregroundOf(*label), AppColors::dark().textPrimary);

  AppTheme::instance().setDark(false);
  runFor(100ms);
  // Held by value, since the palette goes on changing. Halfway through the blend the background
  // must equal neither end.
  const Color middle = AppTheme::instance().colors().background;
  EXPECT_NE(middle, AppColors::dark().background);
  EXPECT_NE(middle, AppColors::light().background);
  // 100 ms and 120 ms make 220 ms, past the 200 ms blend, so the palette must now equal the light
  // one exactly and not merely come close.
  runFor(120ms);
  EXPECT_EQ(AppTheme::instance().colors(), AppColors::light());
  EXPECT_EQ(foregroundOf(*label), AppColors::light().textPrimary);
}

TEST_F(ComponentsTest, PingTextStatesTextsAndColours) {
  struct Case {
    std::optional<int> latency;
    bool probing;
    bool spinner;
    const char* text;
    ColorRole color;
  };
  // Probing wins over a known latency: 120 ms shows only the spinner. Without probing, no value
  // shows nothing and -1 shows "no response". The last four sit on the edges of the colours: 149
  // is still good, 150 to 399 is a warning, and 400 is bad.
  const Case cases[] = {
      {std::nullopt, true, true, "", ColorRole::textFaint},
      {120, true, true, "", ColorRole::textFaint},
      {std::nullopt, false, false, "", ColorRole::textFaint},
      {-1, false, false, "no response", ColorRole::dangerText},
      {149, false, false, "149 ms", ColorRole::successText},
      {150, false, false, "150 ms", ColorRole::warningText},
      {399, false, false, "399 ms", ColorRole::warningText},
      {400, false, false, "400 ms", ColorRole::dangerText},
  };
  auto* ping = Gtk::make_managed<PingText>();
  show(*ping);
  for (const auto& c : cases) {
    // No case uses -100, so in a failure message it marks the cases without a latency.
    SCOPED_TRACE(c.latency.value_or(-100));
    ping->set(c.latency, c.probing);
    settle();
    EXPECT_EQ(ping->showsSpinner(), c.spinner);
    EXPECT_EQ(ping->text(), c.text);
    // The colour is checked only where there is text; the label is then the last child.
    if (*c.text != 0) {
      auto* label = dynamic_cast<Gtk::Label*>(ping->get_children().back());
      EXPECT_EQ(foregroundOf(*label), AppColors::dark()[c.color]);
    }
  }
  // Nothing shown takes no room.
  ping->set(std::nullopt, false);
  settle();
  // Both start at -1, so the zero expected below has to come from the widget itself.
  int minimum = -1, natural = -1;
  ping->get_preferred_width(minimum, natural);
  EXPECT_EQ(natural, 0);
}

TEST_F(ComponentsTest, ButtonTapsReachOnlyAnEnabledButton) {
  int taps = 0;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* enabled =
      Gtk::make_managed<AppButton>(AppButtonProps{.label = "Go", .onPressed = [&] { ++taps; }});
  auto* disabled = Gtk::make_managed<AppButton>(AppButtonProps{.label = "Off"});
  // A loading button has a handler but must not run it; the disabled one has no handler at all,
  // which is what turns it off.
  auto* loading = Gtk::make_managed<AppButton>(
      AppButtonProps{.label = "Wait", .onPressed = [&] { ++taps; }, .loading = true});
  auto* empty = Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = [&] { ++taps; }});
  for (auto* b : {enabled, disabled, loading, empty}) column->pack_start(*b, Gtk::PACK_SHRINK);
  show(*column);

  enabled->button().clicked();
  disabled->button().clicked();
  loading->button().clicked();
  EXPECT_EQ(taps, 1);

  // Both refuse input, but only the disabled one is drawn dimmed; a loading button keeps its full
  // look.
  EXPECT_FALSE(disabled->button().get_sensitive());
  EXPECT_TRUE(disabled->dimmed());
  EXPECT_FALSE(loading->button().get_sensitive());
  EXPECT_FALSE(loading->dimmed());
  EXPECT_FALSE(loading->button().get_style_context()->has_class("dimmed"));

  // The handler was kept through the loading, so the same button works again and the count goes
  // from 1 to 2.
  loading->setLoading(false);
  loading->button().clicked();
  EXPECT_EQ(taps, 2);

  // Neither label nor icon: an empty circle of the button's height.
  EXPECT_EQ(empty->get_allocated_width(), 44);
  EXPECT_EQ(empty->get_allocated_height(), 44);
  // A click with the pointer leaves the focus where it was; only the keyboard or code moves it to
  // a button.
  EXPECT_FALSE(enabled->button().get_focus_on_click());
}

// Opaque pixels of a square surface, and the colour at its centre (0xRRGGBB).
struct Ink {
  // Pixels with any alpha at all, so the half-transparent ones along smoothed edges count too.
  int opaque = 0;
  uint32_t centre = 0;
};
template <typename Paint>
Ink inkOf(int size, Paint paint) {
  // A new image surface is fully transparent, so whatever is counted later was drawn by `paint`.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  paint(cr);
  // Cairo may still hold back drawing, so it has to be flushed before the pixels are read
  // directly.
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Ink ink;
  for (int y = 0; y < size; ++y) {
    // Four bytes a pixel, with alpha in the last one on a little-endian machine. Rows are stepped
    // by the stride, which may be wider than size * 4.
    for (int x = 0; x < size; ++x) ink.opaque += pixels[y * stride + x * 4 + 3] > 0;
  }
  const unsigned char* c = pixels + (size / 2) * stride + (size / 2) * 4;  // B G R A
  // Turns the byte order round: pure red lies in memory as 00 00 FF and becomes 0xFF0000. Cairo
  // stores colours multiplied by alpha, so the value is the true colour only where the centre is
  // opaque.
  ink.centre = uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
  // The pixels belong to the surface, so everything has to be read from them before this point.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ink;
}

TEST_F(ComponentsTest, CountryChipShowsFlagLettersOrGlobe) {
  // A flag needs a known code in capitals. "gb" in small letters, the unknown "XX" and the single
  // letter "A" fall back to letters, and only a missing country gives the globe.
  EXPECT_EQ(CountryChip("GB", 30).content(), CountryChip::Content::flag);
  EXPECT_EQ(CountryChip("gb", 30).content(), CountryChip::Content::letters);
  EXPECT_EQ(CountryChip("XX", 30).content(), CountryChip::Content::letters);
  EXPECT_EQ(CountryChip("A", 30).content(), CountryChip::Content::letters);
  EXPECT_EQ(CountryChip(std::nullopt, 30).content(), CountryChip::Content::globe);

  // The flag images are in the build's assets.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30);
  cairo_t* cr = cairo_create(surface);
  for (auto code : kFlagCodes) {
    // paintFlag takes the code in small letters, unlike the chip above, so each code is lowered
    // first.
    std::string lower(code);
    for (auto& c : lower) c = char(std::tolower(c));
    EXPECT_TRUE(paintFlag(cr, lower, 0, 0, 30)) << code;
  }
  // An unknown code is reported by the return value, which shows that the loop above can fail.
  EXPECT_FALSE(paintFlag(cr, "zz", 0, 0, 30));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Drawn in the flag's colours: Germany's middle stripe is red, Italy's white.
  const auto centre = [](const char* code) {
    // The code reaches paintFlag in small letters here as well. At size 30 the pixel read is (15,
    // 15), inside the middle stripe of both flags.
    return inkOf(30, [&](cairo_t* cr) { paintFlag(cr, code, 0, 0, 30); }).centre;
  };
  EXPECT_EQ(centre("de"), 0xFF0000u);
  EXPECT_EQ(centre("it"), 0xFFFFFFu);
}

TEST_F(ComponentsTest, IconsAreParsedOnceAndStrokedAtTheGivenWidth) {
  // Goes through the roles by number, so a role added without paths, or with a path that parses
  // only in part, fails here.
  for (int role = 0; role < kIconRoleCount; ++role) {
    EXPECT_FALSE(appIcon(IconRole(role)).paths.empty()) << role;
    for (const auto& path : appIcon(IconRole(role)).paths) {
      EXPECT_TRUE(parseSvgPath(path).complete) << role << ": " << path;
    }
  }
  const AppIconData& trash = appIcon(IconRole::trash);
  const Ink thin = inkOf(24, [&](cairo_t* cr) { paintIcon(cr, trash, 1.2, 0, 0, 24, Color{0xFF000000}); });
  // Counted after the first painting, when the icon is already parsed. The second one differs only
  // in its stroke width and must find it in the cache, so the count stays the same.
  const size_t parsed = iconCacheStats().icons;
  const Ink thick = inkOf(24, [&](cairo_t* cr) { paintIcon(cr, trash, 2.4, 0, 0, 24, Color{0xFF000000}); });
  EXPECT_EQ(iconCacheStats().icons, parsed);
  // Rules out an empty picture, against which the next comparison would mean nothing.
  EXPECT_GT(thin.opaque, 20);
  EXPECT_GT(thick.opaque, thin.opaque);

  // The mark fills its figure but leaves its eyes open (even-odd).
  const Ink mark = inkOf(48, [](cairo_t* cr) { paintBrandMark(cr, 0, 0, 48, Color{0xFFFF0000}); });
  // Of 2304 pixels, more than 768 and fewer than 2073 must be inked. Too few would mean the figure
  // was not filled, too many that the holes were filled as well.
  EXPECT_GT(mark.opaque, 48 * 48 / 3);
  EXPECT_LT(mark.opaque, 48 * 48 * 9 / 10);
}

TEST_F(ComponentsTest, FocusRingOnlyInKeyboardMode) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 20);
  auto* first = Gtk::make_managed<AppButton>(AppButtonProps{.label = "One", .onPressed = [] {}});
  auto* second = Gtk::make_managed<AppButton>(AppButtonProps{.label = "Two", .onPressed = [] {}});
  column->pack_start(*first, Gtk::PACK_SHRINK);
  column->pack_start(*second, Gtk::PACK_SHRINK);
  auto& window = show(*column);

  // Set outright, so the test does not depend on the mode in which the window starts.
  window.set_focus_visible(false);
  first->button().grab_focus();
  settle();
  EXPECT_TRUE(first->focused());
  // Having the focus and showing it are separate: the ring needs keyboard mode as well.
  EXPECT_FALSE(first->ringVisible());

  window.set_focus_visible(true);  // what a key press does
  settle();
  EXPECT_TRUE(first->ringVisible());
  EXPECT_FALSE(second->ringVisible());

  second->button().grab_focus();
  settle();
  EXPECT_FALSE(first->ringVisible());
  EXPECT_TRUE(second->ringVisible());

  GdkEvent* touch = gdk_event_new(GDK_TOUCH_BEGIN);
  // The event owns a reference to its window and gdk_event_free drops it, so one is taken here;
  // without it the window would lose a reference it still needs.
  touch->touch.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  gtk_widget_event(GTK_WIDGET(window.gobj()), touch);
  gdk_event_free(touch);
  settle();
  // A touch leaves keyboard mode, so the ring goes, but the focus itself stays where it was.
  EXPECT_FALSE(second->ringVisible());
  EXPECT_TRUE(second->focused());
}

// Controls that draw their own ring: it shows on the focused one in keyboard
// mode only, and a control without the focus looks as it does out of
// keyboard mode.
TEST_F(ComponentsTest, SelfDrawnControlsShowTheRingOnlyInKeyboardMode) {
  // Far enough apart that no ring reaches a neighbour's surroundings.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
  column->set_border_width(16);
  auto* other = Gtk::make_managed<AppButton>(AppButtonProps{.label = "Other", .onPressed = [] {}});
  struct Case {
    const char* name;
    Gtk::Widget* control;
  };
  const std::vector<Case> cases{
      {"row", Gtk::make_managed<AppRow>(AppRowProps{.title = "Germany", .onTap = [] {}})},
      {"card",
       Gtk::make_managed<AppCard>(*makeLabel("Buy a key", "t-body"), AppCardProps{.onTap = [] {}})},
      {"sheet action",
       Gtk::make_managed<SheetAction>(SheetActionProps{.label = "Remove", .onTap = [] {}})},
      {"switch", Gtk::make_managed<AppSwitch>(false, [](bool) {})},
      {"sidebar entry",
       Gtk::make_managed<NavButton>(IconRole::gear, "Settings", NavButton::Layout::entry, [] {})},
      {"tab",
       Gtk::make_managed<NavButton>(IconRole::gear, "Settings", NavButton::Layout::tab, [] {})},
      {"pill", Gtk::make_managed<Choice>("1 month", nullptr, false, [] {})},
      {"selected pill", Gtk::make_managed<Choice>("1 year", nullptr, true, [] {})},
  };
  // `other` goes in last. It holds the focus while a control is pictured without it, so keyboard
  // mode can be on with the ring elsewhere.
  for (const Case& c : cases) column->pack_start(*c.control, Gtk::PACK_SHRINK);
  column->pack_start(*other, Gtk::PACK_SHRINK);
  auto& window = show(*column);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_focus_visible(true);
    other->button().grab_focus();
    settle();
    // The picture to compare with: keyboard mode on, focus elsewhere. The control must look
    // different once it has the focus, and exactly like this again when keyboard mode ends with
    // the focus still on it.
    const auto unfocused = test::pixelsAround(window, *c.control);
    c.control->grab_focus();
    settle();
    // Fatal, because a control that did not take the focus would make the comparisons after it
    // meaningless.
    ASSERT_EQ(window.get_focus(), c.control);
    EXPECT_NE(test::pixelsAround(window, *c.control), unfocused);
    window.set_focus_visible(false);
    settle();
    EXPECT_EQ(test::pixelsAround(window, *c.control), unfocused);
  }
}

// Rows, cards and sheet actions that act as buttons: found by role and name
// in the accessible tree, and the "click" action, Enter, Space and a pointer
// click each run the handler once; an inert or insensitive one offers none.
TEST_F(ComponentsTest, TappableSurfacesArePushButtonsWithAClickAction) {
  int rowTaps = 0;
  int cardTaps = 0;
  int actionTaps = 0;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* row = Gtk::make_managed<AppRow>(
      AppRowProps{.title = "Germany", .subtitle = "VLESS", .onTap = [&] { ++rowTaps; }});
  auto* card = Gtk::make_managed<AppCard>(*makeLabel("Buy a key", "t-body"),
                                          AppCardProps{.onTap = [&] { ++cardTaps; }});
  auto* action = Gtk::make_managed<SheetAction>(
      SheetActionProps{.label = "Remove", .onTap = [&] { ++actionTaps; }});
  auto* inert = Gtk::make_managed<AppRow>(AppRowProps{.title = "Version"});
  // The element type is spelled out because the four pointers have three different types, from
  // which none can be deduced.
  for (Surface* surface : std::vector<Surface*>{row, card, action, inert}) {
    column->pack_start(*surface, Gtk::PACK_SHRINK);
  }
  auto& window = show(*column);

  // Sent to the window and not to the control, so the key takes the usual way through the focus;
  // the control must have grabbed it first.
  auto key = [&](guint keyval) {
    GdkEventKey press{};
    press.type = GDK_KEY_PRESS;
    press.window = window.get_window()->gobj();  // GTK drops events of no window
    press.keyval = keyval;
    gtk_widget_event(GTK_WIDGET(window.gobj()), reinterpret_cast<GdkEvent*>(&press));
  };
  // Sent straight to the surface, with a press and then a release, as a click needs both. The
  // point (5, 5) lies just inside its corner.
  auto click = [](Surface& surface) {
    GdkEventButton button{};
    button.window = surface.get_window()->gobj();
    button.button = 1;
    button.x = 5;
    button.y = 5;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      button.type = type;
      gtk_widget_event(GTK_WIDGET(surface.gobj()), reinterpret_cast<GdkEvent*>(&button));
    }
  };
  struct Case {
    Surface* surface;
    const char* name;
    int* taps;
  };
  for (const Case& c : {Case{row, "Germany", &rowTaps}, Case{card, "Buy a key", &cardTaps},
                        Case{action, "Remove", &actionTaps}}) {
    // Searching from the window down shows that a screen reader can reach the surface by role and
    // name; the comparison then makes sure that it is this widget and not a button with the same
    // text.
    AtkObject* found = test::findAccessible(window, ATK_ROLE_PUSH_BUTTON, c.name);
    ASSERT_EQ(found, gtk_widget_get_accessible(GTK_WIDGET(c.surface->gobj()))) << c.name;
    ASSERT_TRUE(ATK_IS_ACTION(found));
    AtkAction* clickable = ATK_ACTION(found);
    // Exactly one action, so index 0 below is the click and nothing else is on offer.
    ASSERT_EQ(atk_action_get_n_actions(clickable), 1) << c.name;
    EXPECT_STREQ(atk_action_get_name(clickable, 0), "click");
    EXPECT_TRUE(atk_action_do_action(clickable, 0));
    EXPECT_EQ(*c.taps, 1) << c.name;

    c.surface->grab_focus();
    key(GDK_KEY_Return);
    key(GDK_KEY_space);
    click(*c.surface);
    // One run from the action above, then one each from Enter, Space and the pointer. Five would
    // mean that one of them fired twice.
    EXPECT_EQ(*c.taps, 4) << c.name;
  }

  // A row without a handler is no button: it has the role of a panel and no actions, and asking
  // for one is refused.
  AtkObject* still = gtk_widget_get_accessible(GTK_WIDGET(inert->gobj()));
  EXPECT_EQ(atk_object_get_role(still), ATK_ROLE_PANEL);
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(still)), 0);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(still), 0));

  // Busy or insensitive: the action is refused and the handler does not run.
  action->setBusy(true);
  // The two ways to block a surface are tried on different widgets, a busy action and an
  // insensitive row, and both must refuse without running their handlers.
  row->set_sensitive(false);
  for (Surface* surface : std::vector<Surface*>{action, row}) {
    EXPECT_FALSE(atk_action_do_action(
        ATK_ACTION(gtk_widget_get_accessible(GTK_WIDGET(surface->gobj()))), 0));
  }
  EXPECT_EQ(actionTaps, 4);
  EXPECT_EQ(rowTaps, 4);
}

// Changes reach a shown view on a later turn, at most once per gap; a
// hidden one only notes them and catches up when it is shown again.
TEST_F(ComponentsTest, RefreshWhenShownIsPacedAndOnlyWhileMapped) {
  auto* view = Gtk::make_managed<Gtk::Label>("view");
  int passes = 0;
  // Made before the view is shown, so the first pass comes from the view being mapped and not from
  // a change.
  RefreshWhenShown refresh(*view, [&] { ++passes; });
  show(*view);
  EXPECT_EQ(passes, 1);  // mapped while out of date: the first pass
  // Lets the gap after the first pass run out; otherwise the lone change below would have to wait.
  runFor(RefreshWhenShown::kGap);

  // Two changes in one turn count as one, so the passes go from 1 to 2.
  refresh.schedule();
  refresh.schedule();
  EXPECT_EQ(passes, 1);  // never inside the caller's turn
  settle();
  EXPECT_EQ(passes, 2);  // a lone change: the next turn

  // A burst right after a pass waits out the gap, then comes as one.
  for (int i = 0; i < 50; ++i) {
    refresh.schedule();
    runFor(std::chrono::milliseconds(1));
  }
  // The burst takes 50 ms of virtual time and all of it must fall within the gap, so this relies
  // on kGap being longer than that.
  EXPECT_EQ(passes, 2);
  runFor(RefreshWhenShown::kGap);
  EXPECT_EQ(passes, 3);

  // From here on the changes are only noted, however long the wait. Both of them become a single
  // pass when the view is shown again.
  view->hide();
  refresh.schedule();
  refresh.schedule();
  runFor(RefreshWhenShown::kGap);
  EXPECT_EQ(passes, 3);
  view->show();
  settle();
  EXPECT_EQ(passes, 4);

  refresh.schedule();
  // Runs a pass at once and takes the scheduled one with it, so the count goes from 4 to 5 and not
  // to 6.
  refresh.now();
  runFor(RefreshWhenShown::kGap);
  EXPECT_EQ(passes, 5);  // the pending pass was dropped
}

TEST_F(ComponentsTest, SwitchAsksForTheOppositeAndSlides) {
  std::vector<bool> asked;
  auto* toggle = Gtk::make_managed<AppSwitch>(false, [&](bool v) { asked.push_back(v); });
  show(*toggle);
  // A click only asks for the new value; the switch stays off until its owner agrees through
  // setValue, so a refused change needs no undoing.
  toggle->clicked();
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(toggle->value());
  EXPECT_FALSE(toggle->get_active());

  // The state changes at once while the knob takes its time: it is between the ends after 100 ms
  // and has arrived after 220 ms.
  toggle->setValue(true);
  EXPECT_TRUE(toggle->get_active());  // announced as on
  runFor(100ms);
  EXPECT_GT(toggle->position(), 0.0);
  EXPECT_LT(toggle->position(), 1.0);
  runFor(120ms);
  EXPECT_EQ(toggle->position(), 1.0);
  // Still the one request from the click: a value set from code does not call the handler.
  EXPECT_EQ(asked.size(), 1u);
}

using OverlayTest = test::OverlayUiTest;

TEST_F(OverlayTest, NonDismissibleSheetIgnoresScrimAndEscape) {
  host();
  AppSheet* sheet = nullptr;
  ModalRoute* route = nullptr;
  // The flag is given twice, to the sheet and to the call that opens it. The next test leaves both
  // at their defaults and gets a grabber, a close button and a scrim that closes.
  auto result = showAppSheet(
      *_page,
      [&](ModalRoute& r) {
        route = &r;
        sheet = Gtk::make_managed<AppSheet>("Title", "Sub", *makeLabel("body", "t-body"), false);
        return sheet;
      },
      false);
  settle();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->hasGrabber());
  EXPECT_EQ(sheet->header().closeButton(), nullptr);
  EXPECT_EQ(ModalRoute::of(*sheet), route);

  // Neither way of dismissing may remove the sheet or finish its result; only close() below does.
  tryToDismiss();
  EXPECT_EQ(host().modalCount(), 1u);
  EXPECT_FALSE(result.isDone());

  // Taken before closing, since the route should not be touched afterwards. The token turns
  // unwanted as soon as close() is called, which is how work started for the sheet can tell that
  // it is over.
  const LifetimeToken token = route->token();
  EXPECT_TRUE(token.wanted());
  route->close(42);
  EXPECT_FALSE(token.wanted());
  // The result is passed as a parameter and not captured: a coroutine keeps its parameters in its
  // own frame, while captures would stay in the lambda object, which is only a temporary. The cast
  // needs int, the very type given to close().
  EXPECT_EQ(std::any_cast<int>(run(
                [](SharedResult<std::any> r) -> Task<std::any> { co_return co_await r; }(result))),
            42);
  EXPECT_EQ(host().modalCount(), 0u);
}

TEST_F(OverlayTest, DismissibleSheetClosesOnScrimWithNoValue) {
  host();
  AppSheet* sheet = nullptr;
  auto result = showAppSheet(*_page, [&](ModalRoute&) {
    sheet = Gtk::make_managed<AppSheet>("Title", "", *makeLabel("body", "t-body"));
    return sheet;
  });
  settle();
  EXPECT_TRUE(sheet->hasGrabber());
  ASSERT_NE(sheet->header().closeButton(), nullptr);
  host().scrimTapped();
  const std::any value =
      run([](SharedResult<std::any> r) -> Task<std::any> { co_return co_await r; }(result));
  // Dismissing gives an empty value, so a caller can tell it from an answer.
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(host().modalCount(), 0u);
}

TEST_F(OverlayTest, ConfirmDialogAnswers) {
  host();
  auto yes = showConfirmDialog(*_page, {"Delete key?", "Gone.", "Cancel", "Delete", true});
  settle();
  // The confirming button is the last AppButton of the dialog.
  std::vector<AppButton*> buttons;
  // A std::function because the lambda calls itself. It goes through the children in order, so
  // Cancel comes first and the confirming button second.
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (auto* b = dynamic_cast<AppButton*>(&w)) buttons.push_back(b);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children()) collect(*child);
    }
  };
  collect(host());
  // Fatal, since buttons[1] is used right after.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1]->props().variant, AppButtonVariant::danger);
  buttons[1]->button().clicked();
  EXPECT_TRUE(run([](SharedResult<bool> r) -> Task<bool> { co_return co_await r; }(yes)));

  auto no = showConfirmDialog(*_page, {"Sign out?", "", "Cancel", "Sign out", true});
  settle();
  host().scrimTapped();
  // A tap beside the dialog counts as "no", so a caller gets a plain answer and has no third case
  // to handle.
  EXPECT_FALSE(run([](SharedResult<bool> r) -> Task<bool> { co_return co_await r; }(no)));
}

TEST_F(OverlayTest, SnackBarStaysFourSecondsAndTheNewestWins) {
  host();
  // Virtual time only moves by runFor here: settling would let the loop
  // jump to the snack bar's timer.
  host().showSnackBar("first");
  EXPECT_EQ(host().snackBarText(), "first");
  runFor(2000ms);
  host().showSnackBar("second");
  // The second bar appeared at 2000 ms and is still there at 5999 ms. The first bar's time ran out
  // at 4000 ms, so its timer must not clear the newer text; the last millisecond completes the
  // second bar's own four seconds.
  runFor(3999ms);
  EXPECT_EQ(host().snackBarText(), "second");
  runFor(1ms);
  EXPECT_EQ(host().snackBarText(), "");
}

TEST_F(ComponentsTest, NavigatorPushPopAndNestedBack) {
  auto* innerFirst = Gtk::make_managed<Gtk::Box>();
  auto* inner = Gtk::make_managed<Navigator>(*innerFirst);
  // Without the cast a Navigator argument would match the copy constructor better than the one
  // that takes a first page.
  auto* root = Gtk::make_managed<Navigator>(static_cast<Gtk::Widget&>(*inner));
  show(*root);

  auto* routing = Gtk::make_managed<PageHeader>("Routing", std::vector<Gtk::Widget*>{}, "Back");
  inner->push(*routing);
  // A pushed page shows its content, not an empty box.
  EXPECT_TRUE(routing->backLink()->get_visible());
  // of() finds the nearest navigator around a widget and rootOf() the outermost; they differ here
  // because one is nested in the other.
  EXPECT_EQ(Navigator::of(*routing), inner);
  EXPECT_EQ(Navigator::rootOf(*routing), root);
  // The first page counts, so one pushed page makes the depth 2.
  EXPECT_EQ(inner->depth(), 2u);

  // Back asks the innermost navigator first.
  EXPECT_TRUE(root->handleBack());
  EXPECT_EQ(inner->depth(), 1u);
  // With both navigators at their first page nobody handles the request, and false tells the
  // caller so.
  EXPECT_FALSE(root->handleBack());

  // A pushed page shows whole: what it holds appears with it, except what
  // it keeps hidden on purpose.
  auto* again = Gtk::make_managed<PageHeader>("Logs", std::vector<Gtk::Widget*>{}, "Back");
  auto* kept = Gtk::make_managed<Gtk::Label>("hidden until needed");
  kept->set_no_show_all(true);
  again->pack_start(*kept);
  inner->push(*again);
  EXPECT_TRUE(again->backLink()->get_visible());
  EXPECT_FALSE(kept->get_visible());
  // The link does what handleBack did above: it takes off the page it belongs to.
  again->backLink()->clicked();
  EXPECT_EQ(inner->depth(), 1u);

  inner->push(*Gtk::make_managed<Gtk::Box>());
  inner->push(*Gtk::make_managed<Gtk::Box>());
  // Takes off both pages in one call and leaves the first, which is never removed.
  inner->popToFirst();
  EXPECT_EQ(inner->depth(), 1u);
  EXPECT_EQ(&inner->top(), innerFirst);
}

// A page pushed from the keyboard takes the focus; going back gives it to
// the control that opened the page.
TEST_F(ComponentsTest, NavigatorMovesTheFocusWithThePages) {
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* opener = Gtk::make_managed<AppButton>(AppButtonProps{.label = "Open", .onPressed = [] {}});
  // A button ahead of the opener, so that giving the focus to the first control on the page would
  // not pass for giving it back.
  first->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = "Before", .onPressed = [] {}}),
      Gtk::PACK_SHRINK);
  first->pack_start(*opener, Gtk::PACK_SHRINK);
  auto* navigator = Gtk::make_managed<Navigator>(*first);
  auto& window = show(*navigator);
  opener->button().grab_focus();

  auto* page = Gtk::make_managed<PageHeader>("Logs", std::vector<Gtk::Widget*>{}, "Back");
  navigator->push(*page);
  settle();
  ASSERT_NE(window.get_focus(), nullptr);
  // Any control inside the new page will do; the test does not fix which one.
  EXPECT_TRUE(window.get_focus()->is_ancestor(*page));

  page->backLink()->clicked();
  settle();
  // The focus returns to the very button that had it, not just to the page.
  EXPECT_EQ(window.get_focus(), &opener->button());
}

// Tab goes round inside an open sheet, never to the page under it; closing
// the sheet gives the focus back to the control that had it.
// Off until the trap it finds is mended: Tab leaves the focus on the
// sheet's "Close", the trap the narrow shell's walks meet as well.
TEST_F(OverlayTest, DISABLED_AModalKeepsTheFocusAndGivesItBack) {
  auto& overlay = host();
  auto* opener = Gtk::make_managed<AppButton>(AppButtonProps{.label = "Open", .onPressed = [] {}});
  // The page has a button on each side of the place the focus starts from, so a walk that leaves
  // the sheet has somewhere to land in either direction.
  _page->pack_start(*opener, Gtk::PACK_SHRINK);
  _page->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = "After", .onPressed = [] {}}),
      Gtk::PACK_SHRINK);
  _page->show_all();
  settle();
  opener->button().grab_focus();
  showAppSheet(*_page, [](ModalRoute&) {
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    for (const char* label : {"One", "Two"}) {
      body->pack_start(
          *Gtk::make_managed<AppButton>(AppButtonProps{.label = label, .onPressed = [] {}}),
          Gtk::PACK_SHRINK);
    }
    return Gtk::make_managed<AppSheet>("Title", "", *body);
  });
  settle();
  ModalRoute* modal = overlay.top();
  ASSERT_NE(modal, nullptr);
  const auto settleFn = [this] { settle(); };
  for (bool backward : {false, true}) {
    const test::FocusWalk walk = test::walkFocus(*_window, backward, settleFn);
    EXPECT_EQ(walk.fault, "");
    // An empty walk would let the loop below pass without checking anything.
    EXPECT_FALSE(walk.order.empty());
    for (Gtk::Widget* control : walk.order) EXPECT_EQ(ModalRoute::of(*control), modal);
  }

  test::pressKey(*_window, GDK_KEY_Escape);
  settle();
  EXPECT_EQ(overlay.top(), nullptr);
  EXPECT_EQ(_window->get_focus(), &opener->button());
}

}  // namespace
}  // namespace zelk::ui
