/*
 * Builds the whole stylesheet as one string: component rules first, then the type scale, then a
 * foreground and a background class per colour role. The palette's colours are written in as
 * literal values, so another palette needs a new call and a reload of the result. The order of the
 * three parts matters, because among rules of equal specificity the later one wins. One name table
 * serves both the generated role classes and the functions that hand class names to views, which
 * keeps the two in step.
 */
#include "core/theme/theme_css.hpp"

#include <fmt/format.h>

#include "core/theme/tokens.hpp"

namespace zelk {
namespace {

// Indexed by the numeric value of ColorRole and by position in AppColors::roles(), so all three
// must keep the same order. A swapped pair would still compile and give two roles each other's
// colours; a missing entry would leave a null pointer at the end.
constexpr const char* kRoleNames[25] = {"background",     "surface",
                                        "surface-muted",  "border",
                                        "border-strong",  "text-primary",
                                        "text-secondary", "text-muted",
                                        "text-faint",     "accent",
                                        "accent-bright",  "accent-text",
                                        "accent-soft",    "accent-soft-strong",
                                        "glass",          "hairline",
                                        "success",        "danger",
                                        "warning",        "success-text",
                                        "danger-text",    "warning-text",
                                        "success-soft",   "danger-soft",
                                        "scrim"};

// Writes one ".t-" class. Only family, size, weight and letter spacing reach the stylesheet;
// lineHeight and tabular are not written here. The label style, for example, becomes ".t-label {
// font-family: Inter; font-size: 11px; font-weight: 600; letter-spacing: 0.11px; }".
std::string textStyle(const char* name, const TextStyle& s) {
  std::string out = fmt::format(".t-{} {{ font-family: {}; font-size: {}px; font-weight: {};", name,
                                s.family, s.size, s.weight);
  if (s.letterSpacing != 0) out += fmt::format(" letter-spacing: {}px;", s.letterSpacing);
  // This is a plain string, not a format pattern, so its closing brace stays single, unlike the
  // doubled one above.
  return out + " }\n";
}

// A style added to AppText gets a class only when it is also listed here.
std::string typeScale() {
  std::string out;
  out += textStyle("display", AppText::display);
  out += textStyle("title", AppText::title);
  out += textStyle("headline", AppText::headline);
  out += textStyle("brand", AppText::brand);
  out += textStyle("body-large", AppText::bodyLarge);
  out += textStyle("body", AppText::body);
  out += textStyle("body-small", AppText::bodySmall);
  out += textStyle("caption", AppText::caption);
  out += textStyle("label", AppText::label);
  // The weight classes must follow the ".t-" classes: both set font-weight with the same
  // specificity, so a label carrying "t-body" and "w-600" gets 600 instead of 400 only because
  // ".w-600" comes later.
  out +=
      ".t-num { font-feature-settings: \"tnum\"; }\n"
      ".w-500 { font-weight: 500; }\n.w-600 { font-weight: 600; }\n.w-700 { font-weight: 700; }\n";
  return out;
}

// Writes two rules per role, for example ".fg-danger" with a text colour and ".bg-danger" with a
// background. The loop runs over the palette's roles and reads kRoleNames at the same index, so
// the palette may not hold more roles than the table has names.
std::string roleClasses(const AppColors& colors) {
  std::string out;
  const auto roles = colors.roles();
  for (size_t i = 0; i < roles.size(); ++i) {
    out += fmt::format(".fg-{0} {{ color: {1}; }}\n.bg-{0} {{ background-color: {1}; }}\n",
                       kRoleNames[i], roles[i].css());
  }
  return out;
}

}  // namespace

// Points at the first of 25 names in static storage, so the caller neither frees it nor can learn
// its length; there is no null entry at the end to stop at.
const char* const* colorRoleNames() {
  return kRoleNames;
}
// The role is used as an index without a range check, so it must be one of the named roles. The
// result matches a class that roleClasses writes.
std::string foregroundClass(ColorRole role) {
  return std::string("fg-") + kRoleNames[size_t(role)];
}
std::string backgroundClass(ColorRole role) {
  return std::string("bg-") + kRoleNames[size_t(role)];
}

// Some sizes depend on one another. A focused entry has a border 1px thicker, so its padding drops
// from 16 to 15 and its height from 42 to 40, which keeps the outer height at 44 and stops the
// layout from jumping. The first and last rows of a list use a radius of 23, the list's 24 less
// its 1px border. Row, button, card, list and sheet sizes repeat numbers from AppMetrics, so
// change both together.
std::string themeCss(const AppColors& c) {
  // fmt::arg keeps a reference to its value, and these strings are temporaries; they live just
  // long enough because the arguments are built inside the format call itself.
  const auto v = [](Color color) { return color.css(); };
  // A fmt pattern, so each literal CSS brace is doubled and a single brace opens a named argument,
  // which must be in the list below. Mind the near names: muted is a surface, muted_text a text
  // colour. Rule order counts here too: ".app-button.plain" follows ".app-button.lg", so a large
  // plain button gets 4px side padding, not 28. Buttons also restate "label:disabled" to inherit,
  // or the general rule near the top would turn their text faint. Selected navigation buttons list
  // their hover state so that the plain hover colour does not replace the selected one.
  std::string css = fmt::format(
      R"css(
* {{ outline-style: none; -gtk-outline-radius: 0; }}
window, .app-background {{ background-color: {bg}; color: {text}; }}
window, .app-background, tooltip, popover {{ font-family: Inter; font-size: 15px; }}
.app-transparent {{ background-color: transparent; background-image: none; border: none; box-shadow: none; }}
label {{ color: inherit; }}
label:disabled {{ color: {faint}; }}
selection, *:selected {{ background-color: {selection}; color: {text}; }}
separator, .app-divider {{ background-color: {border}; min-height: 1px; min-width: 1px; }}
spinner {{ color: {bright}; }}
progressbar trough {{ background-color: {border}; border: none; }}
progressbar progress {{ background-color: {bright}; border: none; }}
.app-progress trough, .app-progress progress {{ min-height: 6px; border-radius: 3px; }}
.t-mono {{ font-family: "JetBrains Mono", monospace; font-size: 12px; }}
tooltip, tooltip.background {{ background-color: {text}; border-radius: 12px; border: none; box-shadow: none; }}
tooltip label {{ color: {bg}; font-size: 13px; }}
scrollbar, scrollbar trough {{ background-color: transparent; border: none; }}
scrollbar slider {{ background-color: {borderStrong}; border: none; min-width: 6px; min-height: 6px; }}
scrolledwindow, viewport, stack {{ background-color: transparent; border: none; }}

entry {{ background-color: {surface}; background-image: none; color: {text}; caret-color: {accent};
  border: 1px solid {borderStrong}; border-radius: 999px; min-height: 42px; padding: 0 16px;
  box-shadow: none; font-size: 15px; }}
entry:focus {{ border: 2px solid {accent}; padding: 0 15px; min-height: 40px; }}
entry:disabled {{ border-color: {border}; color: {faint}; }}
entry.error {{ border-color: {danger}; }}
entry placeholder, entry .dim-label {{ color: {faint}; font-size: 14px; }}

.app-card {{ background-color: {surface}; border-radius: 20px; }}
.app-card.bordered {{ border: 1px solid {border}; }}
.app-card.tappable:hover {{ background-color: {muted}; }}
.app-list {{ background-color: {surface}; border: 1px solid {border}; border-radius: 24px; }}
.app-row {{ min-height: 56px; padding: 0 16px; background-color: transparent; }}
.app-row.with-subtitle {{ min-height: 64px; }}
.app-row.tappable:hover {{ background-color: {muted}; }}
.app-list > .app-row:first-child {{ border-top-left-radius: 23px; border-top-right-radius: 23px; }}
.app-list > .app-row:last-child {{ border-bottom-left-radius: 23px; border-bottom-right-radius: 23px; }}
.app-row-title {{ color: {text}; }}
.app-row-subtitle {{ color: {muted_text}; }}
.app-row-chevron, .app-row-value {{ color: {muted_text}; }}
.section-header {{ color: {muted_text}; }}
.section-header.large {{ color: {text}; }}
.section-footer {{ color: {muted_text}; }}

.app-button {{ border: none; box-shadow: none; background-image: none; text-shadow: none;
  -gtk-icon-shadow: none; border-radius: 999px; min-height: 44px; padding: 0 16px;
  font-size: 14px; font-weight: 600; transition: background-color 120ms linear; }}
.app-button.lg {{ min-height: 52px; padding: 0 28px; font-size: 16px; }}
.app-button.plain, .app-button.danger {{ padding: 0 4px; }}
.app-button.icon-only {{ padding: 0; min-width: 44px; }}
.app-button.icon-only.lg {{ min-width: 52px; }}
.app-button.primary {{ background-color: {accent}; color: #ffffff; }}
.app-button.primary:hover {{ background-color: {bright}; }}
.app-button.secondary {{ background-color: {muted}; color: {text}; }}
.app-button.secondary:hover {{ background-color: {borderStrong}; }}
.app-button.outline {{ background-color: {surface}; color: {text}; border: 1px solid {borderStrong}; }}
.app-button.outline.icon-only {{ color: {secondary}; border-color: {border}; }}
.app-button.outline:hover {{ background-color: {muted}; }}
.app-button.plain {{ background-color: transparent; color: {accentText}; }}
.app-button.danger {{ background-color: transparent; color: {dangerText}; }}
.app-button.plain:hover, .app-button.danger:hover {{ background-color: {muted}; }}
.app-button.plain.icon-only, .app-button.danger.icon-only {{ padding: 0; }}
.app-button:disabled {{ }}
.app-button.dimmed {{ opacity: 0.5; }}
.app-button.glow {{ box-shadow: 0 10px 25px -5px {glow}; }}
.app-button spinner, .app-button label, .app-button label:disabled {{ color: inherit; }}

.icon-circle {{ background-color: {accentSoft}; color: {accentText}; border-radius: 999px; }}
.ping-good {{ color: {successText}; }}
.ping-medium {{ color: {warningText}; }}
.ping-bad {{ color: {dangerText}; }}
.ping-spinner {{ color: {faint}; }}
.check-mark {{ color: {accentText}; }}
.alert-banner {{ background-color: {dangerSoft}; border-radius: 16px; color: {text}; }}
.alert-banner .alert-icon {{ color: {dangerText}; }}
.page-header-back {{ color: {accentText}; border-radius: 999px; min-height: 44px; padding: 0 8px 0 2px; }}
.page-header-back:hover {{ background-color: {muted}; }}

.app-scrim {{ background-color: {scrim}; }}
.app-sheet {{ background-color: {surface}; border-top-left-radius: 32px; border-top-right-radius: 32px;
  box-shadow: 0 -4px 24px rgba(0,0,0,0.18); }}
.sheet-grabber {{ background-color: {borderStrong}; border-radius: 999px; min-width: 36px; min-height: 5px; }}
.sheet-title {{ color: {text}; }}
.sheet-subtitle {{ color: {muted_text}; }}
.sheet-close {{ background-color: {muted}; color: {muted_text}; border-radius: 999px; border: none;
  box-shadow: none; background-image: none; min-width: 30px; min-height: 30px; padding: 0; }}
.sheet-action {{ min-height: 52px; padding: 0 16px; color: {accentText}; background-color: transparent; }}
.sheet-action.danger {{ color: {dangerText}; }}
.sheet-action.divider {{ border-top: 1px solid {border}; }}
.sheet-action.tappable:hover {{ background-color: {muted}; }}
.app-dialog {{ background-color: {surface}; border: 1px solid {border}; border-radius: 24px; }}
.app-dialog-content {{ color: {muted_text}; }}
.snack-bar {{ background-color: {text}; color: {bg}; border-radius: 16px; }}
.snack-bar .snack-action {{ color: {bright}; }}

.nav-button {{ background-image: none; background-color: transparent; border: none; box-shadow: none;
  text-shadow: none; -gtk-icon-shadow: none; color: {secondary}; }}
.nav-button:hover {{ background-color: {muted}; }}
.nav-button.nav-selected, .nav-button.nav-selected:hover, .nav-button:checked {{
  background-color: {accentSoft}; color: {accentText}; }}
.nav-button.nav-selected label {{ font-weight: 600; }}
.nav-tab {{ border-radius: 999px; padding: 6px 4px; color: {muted_text}; }}
.nav-entry {{ border-radius: 12px; padding: 10px 12px; }}
.tab-bar {{ background-color: {glass}; border: 1px solid {hairline}; border-radius: 999px; padding: 6px;
  box-shadow: 0 8px 24px rgba(0,0,0,0.18); }}
.sidebar {{ background-color: {surface}; border-right: 1px solid {border}; }}
)css",
      fmt::arg("bg", v(c.background)), fmt::arg("surface", v(c.surface)),
      fmt::arg("muted", v(c.surfaceMuted)), fmt::arg("border", v(c.border)),
      fmt::arg("borderStrong", v(c.borderStrong)), fmt::arg("text", v(c.textPrimary)),
      fmt::arg("secondary", v(c.textSecondary)), fmt::arg("muted_text", v(c.textMuted)),
      fmt::arg("faint", v(c.textFaint)), fmt::arg("accent", v(c.accent)),
      fmt::arg("bright", v(c.accentBright)), fmt::arg("accentText", v(c.accentText)),
      fmt::arg("accentSoft", v(c.accentSoft)), fmt::arg("selection", v(c.accentSoftStrong)),
      fmt::arg("glow", v(c.accent.withAlpha(0.3))), fmt::arg("danger", v(c.danger)),
      fmt::arg("dangerText", v(c.dangerText)), fmt::arg("successText", v(c.successText)),
      fmt::arg("warningText", v(c.warningText)), fmt::arg("dangerSoft", v(c.dangerSoft)),
      fmt::arg("scrim", v(c.scrim)), fmt::arg("glass", v(c.glass)),
      fmt::arg("hairline", v(c.hairline)));
  // Coming last, a role class such as ".fg-danger" overrides the colour of a single-class
  // component rule like ".section-header" on the same widget. It does not override rules with more
  // classes, such as ".app-button.primary".
  return css + typeScale() + roleClasses(c);
}

}  // namespace zelk
