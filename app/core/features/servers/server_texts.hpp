#pragma once
// The texts the servers screen, the desktop servers panel and the
// subscription sheet show for a server or a subscription, in the language
// and at the wall-clock time of the call. Pure functions of their inputs.
#include <cstdint>
#include <optional>
#include <string>

#include "core/features/profiles/profile.hpp"
#include "core/features/subscriptions/subscription.hpp"

namespace zelk {

// Upload + download bytes, a missing one counting as 0; none when both are
// missing.
std::optional<int64_t> usedBytes(const SubscriptionMeta& meta);

// "From account · Until Mar 5, 2025 · 1.5 of 50 GB": the parts that exist,
// joined with " · "; empty when none does.
std::string subscriptionInfoLine(const Subscription& subscription, bool fromAccount);

// The provider's page: webPageUrl, else supportUrl.
std::optional<std::string> subscriptionSite(const SubscriptionMeta& meta);

// What a server row shows besides its selection and latency.
struct ServerRowTexts {
  std::string title;
  std::string subtitle;          // protocol label, then " · " and the expiry of an individual key
  bool subtitleWarning = false;  // the expiry is near or past
  std::optional<std::string> code;  // country chip
  bool operator==(const ServerRowTexts&) const = default;
};
ServerRowTexts serverRowTexts(const Profile& profile);

// The compact row's chip: the host's country, else a flag in the name.
std::optional<std::string> compactChipCode(const Profile& profile);

// The panel header's summary: the title and, with an expiry, "until …" in
// lower case.
std::string panelSummary(const Subscription& subscription);

}  // namespace zelk
