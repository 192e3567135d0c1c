// zelk_gallery [--light] [--lang en|ru] [--size WxH] [--screenshot FILE]
// Shows every component in every state; with --screenshot it draws the
// window into a PNG once laid out and quits.
#include <cairo.h>
#include <gtkmm/box.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/async/scheduler.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/theme/theme_css.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/app_switch.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/navigation/overlay_host.hpp"
#include "ui/navigation/page.hpp"
#include "ui/navigation/sheet.hpp"
#include "ui/screenshot.hpp"
#include "ui/startup.hpp"
#include "ui/theme/app_theme.hpp"
#include "ui/theme/assets.hpp"
#include "ui/theme/icons.hpp"

using namespace zelk;
using namespace zelk::ui;

namespace {

// Set once in main() from --lang, before the first widget is built, and read by tr() and
// typeScale() while they build.
bool gRussian = false;
// Picks the text when a widget is built and returns it as a string of its own. A later change of
// gRussian leaves labels that already exist as they are, so the flag has to be settled before
// buildGallery() runs.
std::string tr(const char* en, const char* ru) {
  return gRussian ? ru : en;
}

// The box is managed: the container it is packed into owns it and deletes it. A caller therefore
// has to pack the result somewhere, or nobody frees it.
Gtk::Box* column(int spacing = 12) {
  return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
}
// Like column(), the result belongs to the container it is packed into. The spacing goes between
// neighbours, not before the first child or after the last.
Gtk::Box* row(int spacing = 10) {
  return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing);
}

// Puts a heading directly above a body and returns the pair as one child for the flow in
// buildGallery(). The body must not have a parent yet, since GTK refuses to pack a widget that
// already sits in a container.
Gtk::Widget* section(const std::string& title, Gtk::Widget& body) {
  auto* box = column(0);
  // 360 is a minimum, not a fixed width: a wider body still stretches its section. The -1 leaves
  // the height to the content.
  box->set_size_request(360, -1);
  box->pack_start(*SectionHeader(title), Gtk::PACK_SHRINK);
  box->pack_start(body, Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* typeScale() {
  auto* box = column(6);
  // Each pair is the style class handed to makeLabel() and the sample text that names it. A new
  // text style needs just one more pair here.
  const std::pair<const char*, const char*> styles[] = {{"t-display", "Display 30"},
                                                        {"t-title", "Title 24"},
                                                        {"t-headline", "Headline 22"},
                                                        {"t-brand", "Brand 19"},
                                                        {"t-body-large", "Body large 16"},
                                                        {"t-body", "Body 15"},
                                                        {"t-body-small", "Body small 14"},
                                                        {"t-caption", "Caption 13"},
                                                        {"t-label", "Label 11"}};
  for (const auto& [cls, text] : styles) {
    // The suffix is wrapped in std::string because two C strings cannot be joined with +. The
    // first label reads "Display 30 · Quick fox" in English, and the Cyrillic suffix shows the
    // same style with the other alphabet.
    auto* label = makeLabel(text + std::string(gRussian ? " · Съешь ещё" : " · Quick fox"), cls);
    // Wraps rather than widening the narrow window.
    label->set_line_wrap(true);
    // In a vertical box the label gets the full width of the column, so its own alignment decides
    // where the text starts, not the packing.
    label->set_xalign(0);
    box->pack_start(*label, Gtk::PACK_SHRINK);
  }
  box->pack_start(*makeLabel("01:02:03 · 111.1 Mbit/s", "t-body t-num"), Gtk::PACK_SHRINK);
  return Gtk::make_managed<AppCard>(*box, AppCardProps{.bordered = true});
}

// Shows colour roles by number: the swatch at position i takes its class from ColorRole(i) and its
// tooltip from entry i of colorRoleNames(). The two must keep the same order, or a swatch would
// carry the name of another colour.
Gtk::Widget* palette() {
  auto* grid = Gtk::make_managed<Gtk::FlowBox>();
  grid->set_selection_mode(Gtk::SELECTION_NONE);
  // Equal minimum and maximum pin the grid to five columns whatever the width, so 25 swatches make
  // five full rows.
  grid->set_max_children_per_line(5);
  grid->set_min_children_per_line(5);
  // The count is written out here, whereas icons() takes its own from kIconRoleCount. A role
  // numbered 25 or higher appears once this bound is raised with it.
  for (int i = 0; i < 25; ++i) {
    auto* swatch = Gtk::make_managed<Gtk::Box>();
    std::string cls = backgroundClass(ColorRole(i));
    swatch->get_style_context()->add_class(cls);
    swatch->get_style_context()->add_class("app-card");
    swatch->get_style_context()->add_class("bordered");
    // An empty box asks for no room of its own, so without this request there would be no area for
    // the background colour to fill.
    swatch->set_size_request(44, 28);
    swatch->set_tooltip_text(colorRoleNames()[i]);
    grid->add(*swatch);
  }
  return Gtk::make_managed<AppCard>(*grid, AppCardProps{.padding = 10, .bordered = true});
}

// Builds one button per look or state and stacks them in rows. Props that a button leaves out keep
// their defaults, so the first one, which names no variant, shows what a plain AppButtonProps
// gives.
Gtk::Widget* buttons() {
  auto* box = column(12);
  // Shared by the buttons below that should look usable: pressing them has no effect, but they do
  // have a handler.
  const auto noop = [] {};
  auto* variants = row(8);
  variants->pack_start(*Gtk::make_managed<AppButton>(
                           AppButtonProps{.label = tr("Primary", "Основная"), .onPressed = noop}),
                       Gtk::PACK_SHRINK);
  variants->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Secondary", "Вторая"),
                                                   .onPressed = noop,
                                                   .variant = AppButtonVariant::secondary}),
      Gtk::PACK_SHRINK);
  variants->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Outline", "Контур"),
                                                   .onPressed = noop,
                                                   .variant = AppButtonVariant::outline}),
      Gtk::PACK_SHRINK);
  box->pack_start(*variants, Gtk::PACK_SHRINK);
  auto* quiet = row(8);
  quiet->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{
          .label = tr("Plain", "Простая"), .onPressed = noop, .variant = AppButtonVariant::plain}),
      Gtk::PACK_SHRINK);
  quiet->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Delete", "Удалить"),
                                                   .onPressed = noop,
                                                   .variant = AppButtonVariant::danger,
                                                   .icon = &appIcon(IconRole::trash)}),
      Gtk::PACK_SHRINK);
  // This is the one button here without onPressed, and nothing else in its props turns it off. The
  // missing handler is what makes it appear disabled.
  quiet->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Disabled", "Недоступна")}),
      Gtk::PACK_SHRINK);
  box->pack_start(*quiet, Gtk::PACK_SHRINK);
  auto* icons = row(10);
  // The buttons of this row have an icon and no label, so the tooltip is the one text they carry.
  icons->pack_start(*Gtk::make_managed<AppButton>(AppButtonProps{
                        .onPressed = noop, .icon = &appIcon(IconRole::plus), .tooltip = "Add"}),
                    Gtk::PACK_SHRINK);
  icons->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = noop,
                                                   .variant = AppButtonVariant::secondary,
                                                   .icon = &appIcon(IconRole::refresh),
                                                   .tooltip = "Refresh"}),
      Gtk::PACK_SHRINK);
  icons->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = noop,
                                                   .variant = AppButtonVariant::outline,
                                                   .icon = &appIcon(IconRole::dots),
                                                   .tooltip = "More"}),
      Gtk::PACK_SHRINK);
  icons->pack_start(*Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = noop,
                                                                 .variant = AppButtonVariant::plain,
                                                                 .icon = &appIcon(IconRole::copy),
                                                                 .tooltip = "Copy"}),
                    Gtk::PACK_SHRINK);
  auto* states = row(12);
  // The loading button still gets a handler. Without one it would also count as disabled, and the
  // two states could not be told apart.
  states->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Loading", "Загрузка"),
                                                   .onPressed = noop,
                                                   .variant = AppButtonVariant::secondary,
                                                   .loading = true}),
      Gtk::PACK_SHRINK);
  // Packing order, not the order of creation, decides what is seen: this row goes in before the
  // states row, although that one already exists.
  box->pack_start(*icons, Gtk::PACK_SHRINK);
  // A window has a single focus widget, so just one button in the gallery asks for autofocus. Its
  // ring also depends on set_focus_visible() in main().
  auto* focused = Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Focused", "В фокусе"),
                                                              .onPressed = noop,
                                                              .variant = AppButtonVariant::outline,
                                                              .autofocus = true});
  states->pack_start(*focused, Gtk::PACK_SHRINK);
  box->pack_start(*states, Gtk::PACK_SHRINK);
  // This button goes straight into the column instead of a row. A vertical box gives its children
  // the full width, which expand needs to have a visible effect; in a row packed with PACK_SHRINK
  // it would keep its natural width.
  box->pack_start(
      *Gtk::make_managed<AppButton>(AppButtonProps{.label = tr("Buy a key", "Купить ключ"),
                                                   .onPressed = noop,
                                                   .size = AppButtonSize::lg,
                                                   .icon = &appIcon(IconRole::shoppingBag),
                                                   .expand = true,
                                                   .glow = true}),
      Gtk::PACK_SHRINK);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  return box;
}

// Shows the row variants: a value, a subtitle, switches that are on and off, a check mark, and
// coloured text without a chevron. Inside this function the local variable hides the function's
// own name.
Gtk::Widget* list() {
  auto* box = column(0);
  auto* list = Gtk::make_managed<AppList>(52);
  list->append(*Gtk::make_managed<AppRow>(
      AppRowProps{.title = tr("Routing", "Маршрутизация"),
                  .leading = IconCircle(appIcon(IconRole::arrowsLeftRight), 32),
                  .trailing = RowValue(tr("Russia direct", "Россия напрямую")),
                  .onTap = [] {}}));
  // A row with a switch gets no onTap, because the control at its end does the work. The routing
  // row above is the opposite case, with a plain value at the end and a handler for the whole row.
  list->append(*Gtk::make_managed<AppRow>(
      AppRowProps{.title = tr("Start with the system", "Запуск с системой"),
                  .subtitle = tr("Opens hidden in the tray", "Открывается в трее"),
                  .leading = IconCircle(appIcon(IconRole::power), 32),
                  .trailing = Gtk::make_managed<AppSwitch>(true, [](bool) {})}));
  list->append(*Gtk::make_managed<AppRow>(
      AppRowProps{.title = tr("Kill switch", "Блокировка без VPN"),
                  .leading = IconCircle(appIcon(IconRole::shieldCheck), 32),
                  .trailing = Gtk::make_managed<AppSwitch>(false, [](bool) {})}));
  list->append(
      *Gtk::make_managed<AppRow>(AppRowProps{.title = tr("English", "Русский"),
                                             .leading = IconCircle(appIcon(IconRole::globe), 32),
                                             .trailing = CheckMark(),
                                             .bold = true}));
  // A row with a handler that opens no page, so the chevron is switched off explicitly. Title and
  // subtitle take their colours from separate fields, and both have to be set for the whole row to
  // turn red. Designated initialisers must follow the order in which AppRowProps declares its
  // fields, which is why titleColor comes after onTap.
  list->append(
      *Gtk::make_managed<AppRow>(AppRowProps{.title = tr("Sign out", "Выйти"),
                                             .subtitle = tr("The key expired", "Ключ истёк"),
                                             .subtitleColor = ColorRole::dangerText,
                                             .onTap = [] {},
                                             .titleColor = ColorRole::dangerText,
                                             .chevron = false}));
  box->pack_start(*list, Gtk::PACK_SHRINK);
  box->pack_start(*SectionFooter(tr("Rows open pages; switches apply at once.",
                                    "Строки открывают страницы, переключатели действуют сразу.")),
                  Gtk::PACK_SHRINK);
  return box;
}

// Covers the regular country codes first, then unusual codes and missing ones, then the latency
// texts.
Gtk::Widget* chips() {
  auto* box = column(10);
  // A flow of flags, so eight of them still fit the narrow window.
  auto* flags = Gtk::make_managed<Gtk::FlowBox>();
  flags->set_selection_mode(Gtk::SELECTION_NONE);
  // With a maximum and no minimum of eight, the flow may break into more lines when the width runs
  // short.
  flags->set_max_children_per_line(8);
  for (const char* code : {"DE", "NL", "FI", "US", "GB", "JP", "RU", "KZ"}) {
    // The code is turned into a std::string so that == compares the letters. Two char pointers
    // would be compared by address. The result sets the last argument for NL alone, so one chip
    // differs from its neighbours.
    flags->add(*Gtk::make_managed<CountryChip>(code, 36, std::string(code) == "NL"));
  }
  box->pack_start(*flags, Gtk::PACK_SHRINK);
  auto* others = row(8);
  // From here on come the inputs that are not plain two-letter capitals with a known flag: a
  // single letter, lower case, XX, and no code at all in two sizes.
  others->pack_start(*Gtk::make_managed<CountryChip>("A", 30, true), Gtk::PACK_SHRINK);
  others->pack_start(*Gtk::make_managed<CountryChip>("gb", 30), Gtk::PACK_SHRINK);
  others->pack_start(*Gtk::make_managed<CountryChip>("XX", 40), Gtk::PACK_SHRINK);
  others->pack_start(*Gtk::make_managed<CountryChip>(std::nullopt, 30), Gtk::PACK_SHRINK);
  others->pack_start(*Gtk::make_managed<CountryChip>(std::nullopt, 40, true), Gtk::PACK_SHRINK);
  box->pack_start(*others, Gtk::PACK_SHRINK);
  auto* pings = row(16);
  // A Gtk::Box does not wrap, so the seven latency texts are divided over two rows, five in the
  // first and two in the second, to keep the card narrow.
  auto* worse = row(16);
  pings->pack_start(*Gtk::make_managed<PingText>(std::nullopt, true), Gtk::PACK_SHRINK);
  // 149 and 150 differ by one millisecond, as do 399 and the 400 of the next row, so a change of
  // look at those steps can be checked by eye. The -1 there stands for a failed probe.
  for (int ms : {42, 149, 150, 399}) {
    pings->pack_start(*Gtk::make_managed<PingText>(ms), Gtk::PACK_SHRINK);
  }
  for (int ms : {400, -1}) worse->pack_start(*Gtk::make_managed<PingText>(ms), Gtk::PACK_SHRINK);
  box->pack_start(*pings, Gtk::PACK_SHRINK);
  box->pack_start(*worse, Gtk::PACK_SHRINK);
  return Gtk::make_managed<AppCard>(*box, AppCardProps{.bordered = true});
}

Gtk::Widget* icons() {
  auto* grid = Gtk::make_managed<Gtk::FlowBox>();
  grid->set_selection_mode(Gtk::SELECTION_NONE);
  grid->set_min_children_per_line(8);
  grid->set_max_children_per_line(8);
  grid->set_row_spacing(6);
  // The cast relies on the roles being numbered from 0 without gaps. As the bound is
  // kIconRoleCount, a new role shows up here without a change to this loop.
  for (int i = 0; i < kIconRoleCount; ++i) {
    grid->add(*Gtk::make_managed<AppIcon>(IconRole(i), 24, ColorRole::textSecondary));
  }
  auto* box = column(12);
  box->pack_start(*grid, Gtk::PACK_SHRINK);
  auto* brand = row(10);
  brand->pack_start(*Gtk::make_managed<RaziVizu>(24, ColorRole::textPrimary), Gtk::PACK_SHRINK);
  brand->pack_start(*makeLabel("Dovo VUR", "t-brand fg-text-primary"), Gtk::PACK_SHRINK);
  brand->pack_start(*Gtk::make_managed<RaziVizu>(48, ColorRole::accentText), Gtk::PACK_SHRINK);
  for (const char* tray : {"tray.png", "tray_busy.png", "tray_on.png"}) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    // create_from_file() throws a Glib::Error when the picture is absent or cannot be decoded. The
    // empty image is packed all the same, so a bad tray picture costs a gap in the row and not the
    // whole gallery.
    try {
      image->set(
          Gdk::Pixbuf::create_from_file(assetFile(std::string("assets/tray/") + tray), 32, 32));
    } catch (const Glib::Error&) {
    }
    brand->pack_start(*image, Gtk::PACK_SHRINK);
  }
  box->pack_start(*brand, Gtk::PACK_SHRINK);
  return Gtk::make_managed<AppCard>(*box, AppCardProps{.bordered = true});
}

// The sheet is built as an ordinary widget and placed in the flow, not opened through the overlay
// host. That way it sits beside the other sections and covers none of them.
Gtk::Widget* sheet() {
  auto* actions = column(0);
  actions->pack_start(
      *Gtk::make_managed<SheetAction>(SheetActionProps{
          .icon = &appIcon(IconRole::refresh), .label = tr("Refresh", "Обновить"), .onTap = [] {}}),
      Gtk::PACK_SHRINK);
  // A busy action keeps its handler and label, so the picture shows what busy alone changes. This
  // action and the next ask for a divider; the first in the sheet does not.
  actions->pack_start(
      *Gtk::make_managed<SheetAction>(SheetActionProps{.icon = &appIcon(IconRole::copy),
                                                       .label = tr("Copying…", "Копирование…"),
                                                       .onTap = [] {},
                                                       .divider = true,
                                                       .busy = true}),
      Gtk::PACK_SHRINK);
  actions->pack_start(*Gtk::make_managed<SheetAction>(
                          SheetActionProps{.icon = &appIcon(IconRole::trash),
                                           .label = tr("Delete subscription", "Удалить подписку"),
                                           .onTap = [] {},
                                           .danger = true,
                                           .divider = true}),
                      Gtk::PACK_SHRINK);
  return Gtk::make_managed<AppSheet>(tr("Subscription", "Подписка"),
                                     tr("Updated today, 14:05", "Обновлено сегодня, 14:05"),
                                     *actions);
}

// Assembles the whole page. The flow fills line by line in the order of the add() calls, so moving
// a call moves its section on the screen. The sections read gRussian and the icons while they are
// built, hence main() sets up language, assets and theme first.
Gtk::Widget* buildGallery() {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_homogeneous(false);
  // Three sections at their minimum of 360 with two gaps of 20 need 3 * 360 + 2 * 20 = 1120
  // pixels, which leaves 160 of the default 1280 for paddings. A narrower window gets fewer
  // columns, as this is just an upper limit.
  flow->set_max_children_per_line(3);
  flow->set_column_spacing(20);
  flow->set_row_spacing(20);
  // Keeps the flow at its own height at the top of the page instead of stretching it over whatever
  // height is left.
  flow->set_valign(Gtk::ALIGN_START);
  flow->add(*section(tr("Buttons", "Кнопки"), *buttons()));
  flow->add(*section(tr("List", "Список"), *list()));
  flow->add(*section(tr("Chips and latency", "Флаги и задержка"), *chips()));
  flow->add(*section(
      tr("Alert", "Предупреждение"),
      *Gtk::make_managed<AlertBanner>(tr("Your key expires in 2 days", "Ключ истекает через 2 дня"),
                                      tr("Renew", "Продлить"), [] {})));
  flow->add(*section(tr("Sheet", "Шторка"), *sheet()));
  flow->add(*section(tr("Type scale", "Шрифты"), *typeScale()));
  flow->add(*section(tr("Icons, mark, tray", "Значки, знак, трей"), *icons()));
  flow->add(*section(tr("Palette", "Палитра"), *palette()));

  auto* settings = Gtk::make_managed<AppButton>(AppButtonProps{.onPressed = [] {},
                                                               .variant = AppButtonVariant::outline,
                                                               .icon = &appIcon(IconRole::gear),
                                                               .tooltip = "Settings"});
  auto* header = Gtk::make_managed<PageHeader>(tr("Components", "Компоненты"),
                                               std::vector<Gtk::Widget*>{settings},
                                               tr("Settings", "Настройки"));
  header->set_margin_bottom(16);
  return Gtk::make_managed<TabPage>(*header, std::vector<Gtk::Widget*>{flow});
}


}  // namespace

// Returns 1 when the scratch directory cannot be made or the screenshot cannot be written,
// otherwise 0.
int main(int argc, char** argv) {
  // Taken before anything else, so the time reported at the first frame includes GTK's own start,
  // the fonts and the theme.
  const gint64 entry = g_get_monotonic_time();
  bool light = false;
  std::string language = "en", screenshot;
  int width = 1280, height = 900;
  // An option that needs a value but comes last matches no branch and is skipped, as is an unknown
  // one. --size takes as much as it can read: "800x600" sets both numbers, while "800" sets the
  // width and leaves the height at 900.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--light")
      light = true;
    else if (arg == "--lang" && i + 1 < argc)
      language = argv[++i];
    else if (arg == "--size" && i + 1 < argc)
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    else if (arg == "--screenshot" && i + 1 < argc)
      screenshot = argv[++i];
  }
  gRussian = language == "ru";
  // gtk_init() starts the C library alone. The gtkmm wrappers need init_gtkmm_internals() as well,
  // because no Gtk::Main object is created here to do it. Both must come before the first widget.
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  registerBundledFonts(assetFile("assets/fonts"));

  // mkdtemp() replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char scratch[] = "/tmp/zelk-gallery.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  // A store in a fresh directory holds nothing from earlier runs, so the gallery does not depend
  // on saved settings and leaves the user's own store alone.
  KvStore::setInstance(KvStore::open(std::string(scratch) + "/zelk_store.json", {}));
  // The gallery's own strings go through tr(), while texts that come from L10n follow this
  // setting. Both derive from gRussian, so they cannot disagree.
  L10n::instance().setLanguage(gRussian ? AppLanguage::ru : AppLanguage::en);

  auto& theme = AppTheme::instance();
  theme.install(false);
  // Dark is the default and --light turns it off. The theme is chosen before any widget exists, so
  // the first frame already has the right colours.
  theme.setDark(!light, false);

  Gtk::Window window;
  window.set_default_size(width, height);
  window.set_title("Dovo VUR components");
  auto* page = buildGallery();
  auto* host = Gtk::make_managed<AppOverlayHost>(*page);
  window.add(*host);
  window.show_all();
  // Must follow show_all(): GTK clears this flag when it maps a window that has no parent window,
  // and the focused button would then be drawn without its ring.
  window.set_focus_visible(true);
  host->showSnackBar(tr("Server list updated", "Список серверов обновлён"), tr("Undo", "Отменить"),
                     [] {});
  // Closing the window hides it, and this is what then lets gtk_main() return.
  window.signal_hide().connect([] { gtk_main_quit(); });

  // What start-up costs with the theme: entry to the first drawn frame, and
  // what the icon caches hold by then.
  bool reported = false;
  // The last argument connects the handler after the default one, so the frame has been painted by
  // the time the clock is read. Draw comes again with each repaint, and the flag keeps the report
  // to the first.
  window.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (reported) return false;
        reported = true;
        const auto stats = iconCacheStats();
        // The monotonic clock counts microseconds: a difference of 350000 prints as 350.0 ms.
        std::fprintf(stderr,
                     "gallery: first frame %.1f ms after entry; icon cache %zu icons, %zu flags, "
                     "%zu bytes\n",
                     (g_get_monotonic_time() - entry) / 1000.0, stats.icons, stats.flags,
                     stats.bytes);
        return false;
      },
      true);

  int status = 0;
  // Declared outside the if so that the timer lives as long as the main loop below. Without
  // --screenshot it stays empty and the window remains open until it is closed.
  Timer shot;
  if (!screenshot.empty()) {
    // Give layout, fonts and the first frames half a second.
    shot = Scheduler::current().after(std::chrono::milliseconds(500), [&] {
      if (!zelk::ui::test::writeScreenshot(window, screenshot)) {
        std::fprintf(stderr, "gallery: cannot write %s\n", screenshot.c_str());
        // A failed write is remembered for the exit code, and the loop is still ended, so a script
        // waiting for the picture does not hang.
        status = 1;
      }
      gtk_main_quit();
    });
  }
  gtk_main();
  return status;
}
