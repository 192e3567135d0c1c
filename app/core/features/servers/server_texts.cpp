/*
 * Puts together the short texts that describe servers and subscriptions. Each function collects
 * the parts that exist and separates them with a middle dot, so a missing expiry or traffic figure
 * leaves no stray separator. Labels come from L10n::s() and expiry is judged against the clock at
 * each call, so a text that was kept goes stale when the language changes or time passes.
 */
#include "core/features/servers/server_texts.hpp"

#include <vector>

#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/theme/format.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

constexpr const char* kDot = " \u00b7 ";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // The dot goes in only once there is text before it: one part stays bare, and "a", "b" become
    // "a · b".
    if (!out.empty()) out += kDot;
    out += part;
  }
  return out;
}

}  // namespace

std::optional<int64_t> usedBytes(const SubscriptionMeta& meta) {
  // Nothing means unknown, which differs from a known 0; an upload of 5 alone gives 5.
  if (!meta.uploadBytes && !meta.downloadBytes) return std::nullopt;
  return meta.uploadBytes.value_or(0) + meta.downloadBytes.value_or(0);
}

std::string subscriptionInfoLine(const Subscription& subscription, bool fromAccount) {
  std::vector<std::string> parts;
  if (fromAccount) parts.push_back(L10n::s().serversFromAccount);
  if (subscription.meta.expiresAt) parts.push_back(format::until(*subscription.meta.expiresAt));
  // format::traffic may give no text, in which case the part is left out.
  if (auto traffic = format::traffic(usedBytes(subscription.meta), subscription.meta.totalBytes)) {
    parts.push_back(*traffic);
  }
  return joined(parts);
}

std::optional<std::string> subscriptionSite(const SubscriptionMeta& meta) {
  if (meta.webPageUrl) return meta.webPageUrl;
  return meta.supportUrl;
}

ServerRowTexts serverRowTexts(const Profile& profile) {
  ServerRowTexts texts{.title = displayNameFor(profile),
                       .subtitle = profileProtocolLabel(profile.protocol),
                       .code = countryCodeFor(profile)};
  // Subscription servers share the subscription's expiry, shown on its group.
  if (!profile.belongsToSubscription() && profile.expiresAt) {
    const auto& m = L10n::s();
    const std::string date = format::date(*profile.expiresAt);
    texts.subtitle += kDot;
    // The comparison is strict: a key counts as expired only after its expiry moment has passed.
    texts.subtitle +=
        *profile.expiresAt < wallNow() ? m.serversExpired(date) : m.serversExpires(date);
    texts.subtitleWarning = format::expiresSoon(profile.expiresAt);
  }
  return texts;
}

std::optional<std::string> compactChipCode(const Profile& profile) {
  // The host decides first; the name is read only when the host yields no code.
  if (auto code = codeFromFlag(flagEmojiForHost(profile.host))) return code;
  return codeFromText(profile.name);
}

std::string panelSummary(const Subscription& subscription) {
  std::vector<std::string> parts{subscription.displayTitle()};
  // Lowered because this part always follows the title within the line.
  if (subscription.meta.expiresAt) parts.push_back(text::lower(format::until(*subscription.meta.expiresAt)));
  return joined(parts);
}

}  // namespace zelk
