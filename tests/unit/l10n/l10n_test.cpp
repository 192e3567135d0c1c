/*
 * Checks how an ordered list of system locale names becomes "ru" or "en", how a user's own choice
 * is stored and announced, and which texts a locale gives. The resolving functions get plain lists
 * or a faked environment where possible, and the real one where the reading itself is under test.
 * The L10n singleton runs on a fresh store in a temporary directory, with a listener that counts
 * notifications. The environment, the store and the singleton belong to the whole process, so
 * tests that set LANGUAGE also remove it when they end.
 */
#include "core/l10n/l10n.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>

#include "core/storage/kv_store.hpp"
#include "core/utils/errors.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

TEST(L10nResolve, SystemLocaleTable) {
  struct Case {
    std::vector<std::string> locales;
    const char* expected;
  };
  // The first entry that maps to a language wins: {"de", "en", "ru"} skips "de" and gives "en".
  // Region, encoding and modifier do not matter, so "be_BY" and "uz@cyrillic" both give "ru". "en"
  // is the result when nothing matches, also for an empty list.
  const Case cases[] = {
      {{"de", "ru"}, "ru"},
      {{"de", "en", "ru"}, "en"},
      {{"kk"}, "ru"},
      {{"de"}, "en"},
      {{}, "en"},
      {{"ru_RU.UTF-8", "ru_RU", "ru", "C"}, "ru"},
      {{"C"}, "en"},
      {{"be_BY"}, "ru"},
      {{"en_GB.UTF-8", "ru"}, "en"},
      {{"uz@cyrillic"}, "ru"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveSystemLocale(c.locales), c.expected) << ::testing::PrintToString(c.locales);
  }
}

TEST(L10nResolve, FollowsTheEnvironment) {
  g_setenv("LANGUAGE", "de:ru", TRUE);
  EXPECT_EQ(resolveSystemLocale(systemPreferredLocales()), "ru");
  g_setenv("LANGUAGE", "", TRUE);
  // With LANGUAGE empty the locale variables decide, and LC_ALL outranks LC_MESSAGES and LANG, so
  // the locale of the machine running the test has no influence.
  g_setenv("LC_ALL", "C.UTF-8", TRUE);
  EXPECT_EQ(resolveSystemLocale(systemPreferredLocales()), "en");
  g_unsetenv("LC_ALL");
  g_unsetenv("LANGUAGE");
}

// GTK's catalogues load only under a locale other than C/POSIX: with one of
// those, the messages locale becomes C.UTF-8 where it is decided.
TEST(L10nResolve, ToolkitLanguageEnvironmentTable) {
  using Env = std::map<std::string, std::string>;
  using Changes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Env env;
    Changes expected;
  };
  // The expected changes are an ordered vector: LANGUAGE comes first, then the one locale variable
  // to change, if there is one. In the last row the empty LC_ALL counts as unset and LANG is
  // already C.UTF-8, so LANGUAGE alone changes.
  const Case cases[] = {
      {{{"LANG", "ru_RU.UTF-8"}}, {{"LANGUAGE", "en"}}},
      {{{"LANG", "C"}}, {{"LANGUAGE", "en"}, {"LC_MESSAGES", "C.UTF-8"}}},
      {{}, {{"LANGUAGE", "en"}, {"LC_MESSAGES", "C.UTF-8"}}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "POSIX"}},
       {{"LANGUAGE", "en"}, {"LC_MESSAGES", "C.UTF-8"}}},
      {{{"LANG", "C"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, {{"LANGUAGE", "en"}}},
      // LC_ALL overrides LC_MESSAGES, so it is the one to change.
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "de_DE.UTF-8"}},
       {{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}}},
      {{{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, {{"LANGUAGE", "en"}}},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, with null for an unset name, so the process environment stays
    // untouched. The returned pointer refers to the row's own string, which outlives the call.
    const auto get = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(toolkitLanguageEnvironment("en", get), c.expected) << ::testing::PrintToString(c.env);
  }
}

TEST(L10nResolve, TheSystemLocalesKeptBeforeTheProgramChangesItsEnvironment) {
  g_setenv("LANGUAGE", "de:ru", TRUE);
  keepSystemPreferredLocales();
  g_setenv("LANGUAGE", "en", TRUE);
  EXPECT_EQ(resolveSystemLocale(systemPreferredLocales()), "ru");
  g_unsetenv("LANGUAGE");
  // Ends the keeping, so that later tests get the LANGUAGE they set themselves and not "de:ru".
  keepSystemPreferredLocales(false);
}

struct L10nTest : ::testing::Test {
  test::TempDir dir;
  int notified = 0;
  ChangeNotifier::ListenerHandle sub;
  void SetUp() override {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    g_setenv("LANGUAGE", "ru", TRUE);
    // The listener is added only after the reset, so the count covers what the test itself does.
    L10n::instance().resetForTests();
    sub = L10n::instance().addListener([this] { ++notified; });
  }
  void TearDown() override {
    // The listener captures this fixture while the singleton lives on, so it has to be removed
    // before the fixture is destroyed.
    sub.reset();
    g_unsetenv("LANGUAGE");
    KvStore::setInstance(nullptr);
  }
};

TEST_F(L10nTest, ExplicitChoiceMatchingTheSystemStillNotifiesOnce) {
  L10n& l10n = L10n::instance();
  l10n.load();
  EXPECT_EQ(l10n.locale(), "ru");
  EXPECT_EQ(notified, 0);
  // The locale is "ru" before and after, yet this notifies, because the choice itself went from
  // system to ru. Repeating the same choice does not.
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(KvStore::instance().getString("app_language"), "ru");
  EXPECT_EQ(notified, 1);
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(notified, 1);
  l10n.setLanguage(AppLanguage::en);
  EXPECT_EQ(l10n.locale(), "en");
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(L10n::s().localeName, "en");
  // Choosing system removes the stored key instead of writing a value, and the locale comes from
  // LANGUAGE again.
  l10n.setLanguage(AppLanguage::system);
  EXPECT_EQ(KvStore::instance().getString("app_language"), std::nullopt);
  EXPECT_EQ(l10n.locale(), "ru");
}

TEST_F(L10nTest, UnknownStoredLanguageLoadsAsSystem) {
  KvStore::instance().setString("app_language", "de");
  L10n::instance().load();
  EXPECT_EQ(L10n::instance().language(), AppLanguage::system);
  // LANGUAGE is still "ru" here, so "en" below shows that a stored choice outranks the system and
  // that each load() reads the store anew.
  KvStore::instance().setString("app_language", "en");
  L10n::instance().load();
  EXPECT_EQ(L10n::instance().language(), AppLanguage::en);
  EXPECT_EQ(L10n::instance().locale(), "en");
}

TEST(AppLocalizations, LookupAndDelegate) {
  EXPECT_EQ(lookupAppLocalizations("ru_RU").localeName, "ru");
  EXPECT_EQ(lookupAppLocalizations("en").localeName, "en");
  // Lookup has no fallback language, so a locale must be resolved or checked before it gets here.
  EXPECT_THROW(lookupAppLocalizations("de"), StateError);
  EXPECT_TRUE(isSupportedLocale("en_US"));
  EXPECT_FALSE(isSupportedLocale("uk"));
}

TEST(AppLocalizations, PluralMessages) {
  const auto& ru = lookupAppLocalizations("ru");
  const auto& en = lookupAppLocalizations("en");
  // The last two digits decide the Russian form: 21 takes the form of 1 and 22 that of 2, but 11
  // and 112 take the form of 5, as does 0.
  const std::pair<int, const char*> russian[] = {{1, "сервер"},     {2, "сервера"}, {5, "серверов"},
                                                 {11, "серверов"},  {21, "сервер"}, {22, "сервера"},
                                                 {112, "серверов"}, {0, "серверов"}};
  for (const auto& [n, word] : russian) {
    EXPECT_EQ(ru.importSubscriptionUpdated(n),
              "Подписка обновлена: " + std::to_string(n) + " " + word);
  }
  EXPECT_EQ(en.importSubscriptionAdded(1, "Main"), "Subscription “Main”: 1 server");
  EXPECT_EQ(en.importSubscriptionAdded(2, "Main"), "Subscription “Main”: 2 servers");
  EXPECT_EQ(ru.importSubscriptionAdded(3, "Main"), "Подписка «Main»: 3 сервера");
  EXPECT_EQ(en.subscriptionServers(0), "Subscription · 0 servers");
  EXPECT_EQ(ru.purchaseDays(5), "5 дней");
  EXPECT_EQ(en.fmtInMinutes(1), "in 1 minute");
  EXPECT_EQ(ru.fmtInHours(3), "через 3 часа");
  EXPECT_EQ(ru.fmtInDays(21), "через 21 день");
  EXPECT_EQ(en.importSubscriptionLoadError("boom"), "Failed to load subscription: boom");
  EXPECT_EQ(ru.importSubscriptionLoadError("boom"), "Ошибка загрузки подписки: boom");
}

}  // namespace
}  // namespace zelk
