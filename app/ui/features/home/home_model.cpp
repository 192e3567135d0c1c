/*
 * Turns the application state into plain values for the connection screens. Each function reads
 * the state and the active language afresh and keeps nothing, so callers can compare two results
 * to decide on a redraw. Automatic choice counts only when the selection belongs to a
 * subscription, and the server card and the page detail apply that same test. The subscription
 * line depends on the current time as well as on the state.
 */
#include "ui/features/home/home_model.hpp"

#include "core/features/profiles/flag_emoji.hpp"
#include "core/l10n/l10n.hpp"
#include "core/state/app_state.hpp"
#include "core/theme/format.hpp"

namespace zelk::ui {

HeroTexts heroTextsOf(PowerState state) {
  const auto& m = L10n::s();
  switch (state) {
    case PowerState::off:
      return {m.homeHeroOff, m.homeHeroOffHint};
    case PowerState::connecting:
      return {m.homeHeroConnecting, m.homeHeroConnectingHint};
    case PowerState::on:
      return {m.homeHeroOn, "", true};
    case PowerState::empty:
      return {m.homeHeroEmpty, m.homeHeroEmptyHint};
  }
  // Reached only by a value without a case above; the texts are then blank and the dot is off.
  return {};
}

std::string powerButtonLabel(PowerState state) {
  const auto& m = L10n::s();
  switch (state) {
    case PowerState::off:
      return m.homePowerConnect;
    case PowerState::connecting:
      return m.homePowerConnecting;
    case PowerState::on:
      return m.homePowerDisconnect;
    case PowerState::empty:
      return m.homePowerAddServer;
  }
  return {};
}

namespace {

// None means never probed; a failed probe comes back as the negative number stored for it.
std::optional<int> latencyOf(const AppState& state, const std::string& id) {
  const auto found = state.latencies().find(id);
  if (found == state.latencies().end()) return std::nullopt;
  return found->second;
}

}  // namespace

ServerSummaryModel serverSummaryOf(const AppState& state) {
  const auto& m = L10n::s();
  if (!state.selected()) {
    return {.leading = ServerSummaryModel::Leading::globe,
            .title = m.homeChooseServer,
            .subtitle = m.homeChooseServerHint};
  }
  const Profile& profile = *state.selected();
  const std::optional<Subscription> subscription = state.subscriptionOf(profile);
  // A single key outside any subscription gets its own card below, even with automatic choice on.
  if (state.autoSelect() && subscription) {
    const std::vector<Profile> servers = state.profilesOf(subscription->id);
    // The best answer among the subscription's servers; failed probes
    // (negative) and servers never probed do not count.
    std::optional<int> best;
    for (const Profile& server : servers) {
      // A missing probe becomes -1 and so drops out together with the failed ones, while 0 counts.
      // Latencies of -1, 80, none and 45 give 45; if none is usable, best stays empty.
      const int latency = latencyOf(state, server.id).value_or(-1);
      if (latency >= 0 && (!best || latency < *best)) best = latency;
    }
    return {.leading = ServerSummaryModel::Leading::lightning,
            .title = m.homeAuto,
            .subtitle = m.homeAutoBestOf(int64_t(servers.size()), subscription->displayTitle()),
            .latency = best};
  }
  std::string subtitle = profileProtocolLabel(profile.protocol);
  if (subscription) subtitle += " · " + subscription->displayTitle();
  // The latency goes out as stored: a failed probe stays negative here, unlike in the automatic
  // card.
  return {.leading = ServerSummaryModel::Leading::country,
          .countryCode = countryCodeFor(profile),
          .title = displayNameFor(profile),
          .subtitle = std::move(subtitle),
          .latency = latencyOf(state, profile.id)};
}

SubscriptionLineModel subscriptionLineOf(const AppState& state) {
  const auto& m = L10n::s();
  const std::optional<Subscription> subscription = state.subscriptionOf(state.selected());
  std::optional<DateTime> expiry;
  if (subscription) expiry = subscription->meta.expiresAt;
  // The subscription's date wins; the key's own date is used only when the subscription is absent
  // or names none.
  if (!expiry && state.selected()) expiry = state.selected()->expiresAt;

  std::optional<std::string> traffic;
  if (subscription) {
    const SubscriptionMeta& meta = subscription->meta;
    std::optional<int64_t> used;
    // One known counter is enough and the other counts as 0: no upload and 500 down give 500. With
    // neither, used stays empty, which is not the same as zero use.
    if (meta.uploadBytes || meta.downloadBytes) {
      used = meta.uploadBytes.value_or(0) + meta.downloadBytes.value_or(0);
    }
    traffic = format::traffic(used, meta.totalBytes);
  }

  // The dereference below relies on expiresSoon() being false without a date. The banner leaves
  // the traffic out, and no time left selects the "ended" text.
  if (format::expiresSoon(expiry)) {
    const std::optional<std::string> when = format::timeLeft(*expiry);
    return {.kind = SubscriptionLineModel::Kind::banner,
            .text = when ? m.homeSubscriptionEnds(*when) : m.homeSubscriptionEnded,
            .subscription = subscription};
  }
  std::string text;
  if (expiry) text = format::until(*expiry);
  if (traffic) text += (text.empty() ? "" : " · ") + *traffic;
  // Neither date nor traffic: the default model has Kind::none and carries no subscription.
  if (text.empty()) return {};
  return {.kind = SubscriptionLineModel::Kind::info,
          .text = std::move(text),
          .subscription = subscription};
}

std::optional<std::string> vpnPageDetail(const AppState& state) {
  if (!state.selected()) return std::nullopt;
  if (state.autoSelect() && state.subscriptionOf(state.selected())) return L10n::s().homeViaAuto;
  return displayNameFor(*state.selected());
}

}  // namespace zelk::ui
