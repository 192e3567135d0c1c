/*
 * Produces the texts that depend on a count, plus two plain ones, in English and Russian. A call
 * first lets pluralText() choose the form for the number and then fills the number into that form,
 * so the chosen template must still contain {count}. Both builders have to set the same fields, as
 * calling an unset function throws std::bad_function_call.
 */
#include "core/l10n/messages/core_messages.hpp"

#include "core/l10n/plural.hpp"

namespace zelk {
namespace {

std::string count(int64_t n) {
  return std::to_string(n);
}

// "{count}" filled into the plural form of the locale.
std::function<std::string(int64_t)> counted(const char* locale, const char* one, const char* few,
                                            const char* many, const char* other) {
  // Copies the pointers, not the texts, so the arguments must be literals or otherwise outlive the
  // function.
  return [=](int64_t n) {
    return fill(pluralText(locale, n, one, few, many, other), "count", count(n));
  };
}

}  // namespace

CoreMessages CoreMessages::en() {
  CoreMessages m;
  m.importSubscriptionAdded = [](int64_t n, const std::string& title) {
    // The count goes in before the title, so a title that happens to contain "{count}" is shown
    // unchanged. With 3 and "Home" the result is "Subscription “Home”: 3 servers".
    return fill(fill(pluralText("en", n, "Subscription “{title}”: {count} server", "", "",
                                "Subscription “{title}”: {count} servers"),
                     "count", count(n)),
                "title", title);
  };
  // English distinguishes just one and other, so the few and many forms are left empty here and in
  // the lines below.
  m.importSubscriptionUpdated = counted("en", "Subscription updated: {count} server", "", "",
                                        "Subscription updated: {count} servers");
  m.subscriptionServers =
      counted("en", "Subscription · {count} server", "", "", "Subscription · {count} servers");
  m.purchaseDays = counted("en", "{count} day", "", "", "{count} days");
  m.fmtInMinutes = counted("en", "in {count} minute", "", "", "in {count} minutes");
  m.fmtInHours = counted("en", "in {count} hour", "", "", "in {count} hours");
  m.fmtInDays = counted("en", "in {count} day", "", "", "in {count} days");
  m.importSubscriptionLoadError = [](const std::string& error) {
    return "Failed to load subscription: " + error;
  };
  m.storeLocked =
      "Dovo VUR’s settings are in use by another process (the app or zelkctl). Close it and "
      "try again.";
  return m;
}

CoreMessages CoreMessages::ru() {
  CoreMessages m;
  m.importSubscriptionAdded = [](int64_t n, const std::string& title) {
    // Russian needs separate forms for 1, 2 and 5: "1 сервер", "2 сервера", "5 серверов". The last
    // form is the one CLDR keeps for fractions, which an int64_t can't hold; it repeats the few
    // form.
    return fill(fill(pluralText("ru", n, "Подписка «{title}»: {count} сервер",
                                "Подписка «{title}»: {count} сервера",
                                "Подписка «{title}»: {count} серверов",
                                "Подписка «{title}»: {count} сервера"),
                     "count", count(n)),
                "title", title);
  };
  m.importSubscriptionUpdated =
      counted("ru", "Подписка обновлена: {count} сервер", "Подписка обновлена: {count} сервера",
              "Подписка обновлена: {count} серверов", "Подписка обновлена: {count} сервера");
  m.subscriptionServers = counted("ru", "Подписка · {count} сервер", "Подписка · {count} сервера",
                                  "Подписка · {count} серверов", "Подписка · {count} сервера");
  m.purchaseDays = counted("ru", "{count} день", "{count} дня", "{count} дней", "{count} дня");
  // "Через" takes the accusative, hence "минуту" for one; a form made for counting minutes on
  // their own would not fit.
  m.fmtInMinutes = counted("ru", "через {count} минуту", "через {count} минуты",
                           "через {count} минут", "через {count} минуты");
  m.fmtInHours = counted("ru", "через {count} час", "через {count} часа", "через {count} часов",
                         "через {count} часа");
  m.fmtInDays = counted("ru", "через {count} день", "через {count} дня", "через {count} дней",
                        "через {count} дня");
  // The error is appended untranslated, in whatever language the caller supplies it.
  m.importSubscriptionLoadError = [](const std::string& error) {
    return "Ошибка загрузки подписки: " + error;
  };
  m.storeLocked =
      "Настройки Dovo VUR заняты другим процессом (приложением или zelkctl). Закройте его и "
      "попробуйте снова.";
  return m;
}

}  // namespace zelk
