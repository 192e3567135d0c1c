/*
 * Turns two plain models into widget trees: a tappable card for a server and an optional line for
 * a subscription. The widgets are managed and hold the values they were built with, so a changed
 * model needs new ones. Callbacks are moved into the card, banner or button that fires them.
 */
#include "ui/features/home/server_summary.hpp"

#include "core/l10n/l10n.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/badges.hpp"
#include "ui/components/cards.hpp"
#include "ui/theme/icons.hpp"

namespace zelk::ui {
namespace {

constexpr int kLeadingSize = 40;

Gtk::Widget* leadingOf(const ServerSummaryModel& model) {
  switch (model.leading) {
    case ServerSummaryModel::Leading::globe:
      return IconCircle(appIcon(IconRole::globe), kLeadingSize);
    case ServerSummaryModel::Leading::lightning:
      return IconCircle(appIcon(IconRole::lightning), kLeadingSize);
    case ServerSummaryModel::Leading::country:
      return Gtk::make_managed<CountryChip>(model.countryCode, kLeadingSize);
  }
  return nullptr;
}

// Ellipsizing lets the label shrink below its text's width, so a long name is cut with dots and
// does not force the card wider.
Gtk::Label* oneLine(const std::string& text, const char* classes) {
  auto* label = makeLabel(text, classes);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  return label;
}

}  // namespace

AppCard* ServerSummaryCard(const ServerSummaryModel& model, std::function<void()> onTap) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(*leadingOf(model), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*oneLine(model.title, "t-body-large w-600 fg-text-primary"), Gtk::PACK_SHRINK);
  texts->pack_start(*oneLine(model.subtitle, "t-caption fg-text-muted"), Gtk::PACK_SHRINK);
  // The texts take all spare width, which pushes the latency and the chevron to the far end.
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // Without a latency value the widget is left out, and its spacing with it.
  if (model.latency) row->pack_start(*Gtk::make_managed<PingText>(model.latency), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::make_managed<AppIcon>(IconRole::chevronRight, 18, ColorRole::textMuted),
                  Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<AppCard>(
      *row, AppCardProps{.padding = 14, .onTap = std::move(onTap), .bordered = true});
  // Assistive technology gets both lines as one name, in the form "title, subtitle".
  card->get_accessible()->set_name(model.title + ", " + model.subtitle);
  return card;
}

Gtk::Widget* SubscriptionLine(const SubscriptionLineModel& model, std::function<void()> onRenew) {
  const auto& m = L10n::s();
  switch (model.kind) {
    case SubscriptionLineModel::Kind::none:
      // Callers have to test for null before packing the result.
      return nullptr;
    case SubscriptionLineModel::Kind::banner:
      return Gtk::make_managed<AlertBanner>(model.text, m.homeRenew, std::move(onRenew));
    case SubscriptionLineModel::Kind::info:
      // Leaves the switch to build the plain line below; the other kinds have already returned.
      break;
  }
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  line->set_margin_start(4);
  line->pack_start(*oneLine(model.text, "t-caption t-num fg-text-muted"), Gtk::PACK_EXPAND_WIDGET);
  line->pack_start(*Gtk::make_managed<AppButton>(AppButtonProps{.label = m.homeRenew,
                                                                .onPressed = std::move(onRenew),
                                                                .variant = AppButtonVariant::plain}),
                   Gtk::PACK_SHRINK);
  return line;
}

}  // namespace zelk::ui
