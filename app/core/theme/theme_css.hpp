#pragma once
// The application's GTK stylesheet, generated from a palette and the type
// scale: views carry style classes and never spell out a colour.
//
// Classes: ".t-<style>" for the type scale (display, title, headline, brand,
// body-large, body, body-small, caption, label) plus ".t-num" (tabular
// figures), ".w-500/.w-600/.w-700"; ".fg-<role>" / ".bg-<role>" for any of
// the 25 roles (role names in kebab case, e.g. ".fg-text-muted"); and one
// class per component (".app-card", ".app-button.primary", ...).
#include <string>

#include "core/theme/app_colors.hpp"

namespace zelk {

// The role names in palette order, kebab case ("surface-muted").
const char* const* colorRoleNames();
// ".fg-<role>" without the dot, e.g. "fg-accent-text"; likewise "bg-...".
std::string foregroundClass(ColorRole role);
std::string backgroundClass(ColorRole role);

std::string themeCss(const AppColors& colors);

}  // namespace zelk
