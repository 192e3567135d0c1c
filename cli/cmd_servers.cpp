// zelkctl classify / parse / headers / name: what the program makes of a
// pasted link, a subscription body, a subscription's response headers and a
// stored server.
#include <glib.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/command.hpp"
#include "cli/config_options.hpp"
#include "core/features/keys/key_parser.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/features/profiles/profile_factory.hpp"
#include "core/features/subscriptions/subscription_headers.hpp"
#include "core/l10n/l10n.hpp"
#include "core/utils/date_time.hpp"
#include "core/utils/json_read.hpp"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

// Returns the exit code so that a command can end with `return print(...)` once its result is
// built.
int print(const Json& json) {
  printJson(json);
  return kExitOk;
}

// Picks the catalogue of default names: --lang, else the system's language.
bool selectLanguage(const Args& options) {
  // Any other language is refused before the environment is touched. A given one replaces LANGUAGE
  // for this process, and it has to be set before resolve() runs; without --lang the variable
  // keeps its value.
  const auto lang = options.last("--lang");
  if (lang && *lang != "en" && *lang != "ru") return false;
  if (lang) g_setenv("LANGUAGE", lang->c_str(), TRUE);
  L10n::instance().resolve();
  return true;
}

// YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|±HH:MM], with the zone converted to local
// time; anything else is refused.
std::optional<DateTime> parseExpires(const std::string& text) {
  // Compiled on the first call and kept for the life of the process. The pattern fixes the
  // position of every field, which is what lets the checks below read digits by offset.
  static GRegex* const pattern = g_regex_new(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\\.[0-9]{3})?)?)?"
      "(Z|[+-][0-9]{2}:[0-9]{2})?$",
      static_cast<GRegexCompileFlags>(0), static_cast<GRegexMatchFlags>(0), nullptr);
  // The pattern proves only the shape: "2024-13-45" passes it and is turned down by the range
  // checks that follow.
  if (!g_regex_match_full(pattern, text.c_str(), static_cast<gssize>(text.size()), 0,
                          static_cast<GRegexMatchFlags>(0), nullptr, nullptr)) {
    return std::nullopt;
  }
  // The date reader rolls 29 February of a common year over to 1 March;
  // a date that does not exist is refused instead.
  const auto number = [&](size_t at, size_t length) {
    return std::atoi(text.substr(at, length).c_str());
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // The month is checked first because g_date_get_days_in_month() needs a valid one. For
  // "2023-02-29" it gives 28, so day 29 is refused; for "2024-02-29" it gives 29 and the date
  // passes.
  if (month < 1 || month > 12 || day < 1 ||
      day > g_date_get_days_in_month(static_cast<GDateMonth>(month), static_cast<GDateYear>(year)))
    return std::nullopt;
  // A date without a time skips this check. "T24:00" is refused, since hours end at 23.
  if (text.size() > 10 && text[10] == 'T' && (number(11, 2) > 23 || number(14, 2) > 59))
    return std::nullopt;
  // Index 16 holds ':' only when seconds are present. In "2024-05-01T10:20+05:30" it holds the '+'
  // of the zone, whose digits must not be taken for seconds. A leap second, 60, is refused.
  if (text.size() > 17 && text[16] == ':' && number(17, 2) > 59) return std::nullopt;
  // The search starts at index 10 to pass over the two hyphens of the date. In
  // "2024-05-01T10:20+05:30" it finds 16, so the zone's hours are read at 17 and its minutes at
  // 20. "Z" has no digits to check.
  const size_t zone = text.find_first_of("+-", 10);
  if (zone != std::string::npos && (number(zone + 1, 2) > 23 || number(zone + 4, 2) > 59))
    return std::nullopt;
  return parseIso(text);
}

// An unknown type is still a result, printed with exit 0; only an exception, from reading or from
// parsing, reaches fail().
int classify(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("classify", "takes no arguments");
  try {
    const ParsedKey key = KeyParser::parse(readStdinUtf8());
    Json out = Json::object();
    out["type"] = keyTypeName(key.type);
    out["value"] = key.value;
    return print(out);
  } catch (const std::exception& e) {
    return fail("classify", e.what());
  }
}

int parse(const std::vector<std::string>& args) {
  const Args options =
      Args::read(args, {"--subscription-id", "--subscription-url", "--expires", "--lang"}, {});
  if (!options.error.empty()) return usageError("parse", options.error);
  // The language is settled before fromAllKeys() runs, because default names are given while the
  // servers are made. The options are also all checked before standard input is read, so a wrong
  // one is reported without waiting for text.
  if (!selectLanguage(options)) return usageError("parse", "--lang takes en or ru");
  ProfileOrigin origin;
  origin.subscriptionId = options.last("--subscription-id");
  origin.subscriptionUrl = options.last("--subscription-url");
  // An absent option leaves its field of the origin empty, whereas an --expires that cannot be
  // read stops the command instead of importing servers without a date.
  if (const auto expires = options.last("--expires")) {
    origin.expiresAt = parseExpires(*expires);
    if (!origin.expiresAt) return usageError("parse", "--expires takes an ISO-8601 date-time");
  }
  const auto profiles = ProfileFactory::fromAllKeys(readStdinUtf8(), origin);
  if (profiles.empty()) return fail("parse", "no usable server link in the input");
  Json array = Json::array();
  for (const auto& p : profiles) array.push_back(p.toJson());
  return print(array);
}

int headers(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("headers", "takes no arguments");
  const std::string input = readStdinUtf8();
  HeaderList list;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    // The last line may lack its newline; its end is then the end of the input, and the next start
    // lies past it, which ends the loop.
    if (end == std::string::npos) end = input.size();
    const std::string_view line = std::string_view(input).substr(start, end - start);
    // Moved on before the colon is looked for, so that skipping a line without one still makes
    // progress.
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Split at the first colon only, so a value may hold more of them: "a: b:c" gives "a" and "
    // b:c". The value keeps its leading space and any carriage return, and repeated names stay as
    // separate entries in input order.
    list.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  if (list.empty()) return fail("headers", "no header lines (\"Name: value\") in the input");
  try {
    return print(SubscriptionMeta::fromHeaders(list).toJson());
  } catch (const std::exception& e) {
    return fail("headers", e.what());
  }
}

int name(const std::vector<std::string>& args) {
  const Args options = Args::read(args, {"--lang"}, {});
  if (!options.error.empty()) return usageError("name", options.error);
  if (!selectLanguage(options)) return usageError("name", "--lang takes en or ru");
  // Text that is not JSON comes back as a discarded value, which is no object either, so the one
  // test below covers both cases.
  const Json json = jsonread::parseOrDiscarded(readStdinUtf8());
  if (!json.is_object()) return fail("name", "the input is not a JSON object");
  try {
    const Profile profile = Profile::fromJson(json);
    Json out = Json::object();
    out["displayName"] = displayNameFor(profile);
    const auto code = countryCodeFor(profile);
    // The key is always printed: a server with no known country gets null.
    out["countryCode"] = code ? Json(*code) : Json();
    return print(out);
  } catch (const std::exception& e) {
    return fail("name", "not a profile: " + errorMessage(e.what()));
  }
}

const CommandRegistration kClassify({
    "classify",
    "< TEXT",
    "    What a pasted text is: prints {\"type\": ..., \"value\": ...} with the type\n"
    "    vless, hysteria2, hy2, trojan, tuic, shadowsocks, vmess, subscription or\n"
    "    unknown; other clients' links (happ://, hiddify://, ...) are unwrapped.\n"
    "    Exits 1 only when a wrapped link has a malformed percent escape.",
    classify,
});

const CommandRegistration kParse({
    "parse",
    "[--subscription-id ID] [--subscription-url URL] [--expires ISO8601] [--lang en|ru] < TEXT",
    "    The servers in one link, a list of lines or a Base64 subscription body, as\n"
    "    the JSON array the program stores, in order (duplicates included). The\n"
    "    options are copied into every server; --expires takes\n"
    "    YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM] (a zone is converted to local time);\n"
    "    --lang picks the language of default names. Exits 1 when nothing imports.",
    parse,
});

const CommandRegistration kHeaders({
    "headers",
    "< HEADER-LINES",
    "    The subscription metadata read from HTTP response header lines\n"
    "    (\"Name: value\"; lines without \":\" are ignored). Exits 1 without header\n"
    "    lines or when the \"expire\" date is out of range.",
    headers,
});

const CommandRegistration kName({
    "name",
    "[--lang en|ru] < PROFILE-JSON",
    "    The display name and country code of one stored server (a profile object\n"
    "    as \"parse\" prints). Exits 1 when the input is not a profile object.",
    name,
});

}  // namespace
}  // namespace zelk::cli
