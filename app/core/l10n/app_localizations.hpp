#pragma once
// The message catalogue, one instance per language. Each feature keeps its
// texts in its own section (messages/*.hpp); the catalogue is all of them.
#include <string>
#include <string_view>

#include "core/l10n/messages/account_messages.hpp"
#include "core/l10n/messages/account_screen_messages.hpp"
#include "core/l10n/messages/core_messages.hpp"
#include "core/l10n/messages/core_update_messages.hpp"
#include "core/l10n/messages/engine_messages.hpp"
#include "core/l10n/messages/home_messages.hpp"
#include "core/l10n/messages/logs_messages.hpp"
#include "core/l10n/messages/recovery_messages.hpp"
#include "core/l10n/messages/servers_messages.hpp"
#include "core/l10n/messages/servers_screen_messages.hpp"
#include "core/l10n/messages/settings_messages.hpp"
#include "core/l10n/messages/shell_messages.hpp"
#include "core/l10n/messages/state_messages.hpp"
#include "core/l10n/messages/ui_messages.hpp"
#include "core/l10n/messages/update_messages.hpp"
#include "core/l10n/messages/xray_messages.hpp"

namespace zelk {

class AppLocalizations : public CoreMessages,
                         public ServersMessages,
                         public XrayMessages,
                         public EngineMessages,
                         public StateMessages,
                         public UiMessages,
                         public AccountMessages,
                         public UpdateMessages,
                         public LogsMessages,
                         public ShellMessages,
                         public HomeMessages,
                         public ServersScreenMessages,
                         public SettingsMessages,
                         public AccountScreenMessages,
                         public RecoveryMessages,
                         public CoreUpdateMessages {
 public:
  const std::string localeName;  // "en" or "ru"; the plural rules use it

 protected:
  template <typename Pick>
  explicit AppLocalizations(std::string locale, Pick pick)
      : CoreMessages(pick(CoreMessages{})),
        ServersMessages(pick(ServersMessages{})),
        XrayMessages(pick(XrayMessages{})),
        EngineMessages(pick(EngineMessages{})),
        StateMessages(pick(StateMessages{})),
        UiMessages(pick(UiMessages{})),
        AccountMessages(pick(AccountMessages{})),
        UpdateMessages(pick(UpdateMessages{})),
        LogsMessages(pick(LogsMessages{})),
        ShellMessages(pick(ShellMessages{})),
        HomeMessages(pick(HomeMessages{})),
        ServersScreenMessages(pick(ServersScreenMessages{})),
        SettingsMessages(pick(SettingsMessages{})),
        AccountScreenMessages(pick(AccountScreenMessages{})),
        RecoveryMessages(pick(RecoveryMessages{})),
        CoreUpdateMessages(pick(CoreUpdateMessages{})),
        localeName(std::move(locale)) {}
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalizationsEn();
};

class AppLocalizationsRu final : public AppLocalizations {
 public:
  AppLocalizationsRu();
};

// The catalogue of a locale ("en" or "ru", language code in any form such as
// "ru_RU"); any other raises a StateError naming it.
const AppLocalizations& lookupAppLocalizations(std::string_view locale);

// The catalogue's delegate for the UI: only "en" and "ru" are supported.
bool isSupportedLocale(std::string_view locale);

// Supported locales, in order.
inline constexpr const char* kSupportedLocales[] = {"en", "ru"};

}  // namespace zelk
