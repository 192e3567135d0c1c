// zelkctl import / list / refresh / remove / select: the user's own servers
// and subscriptions, in the same store the application uses, changed through
// the same application state. Every command but `list` holds the settings'
// lock, so it never runs beside the application.
#include <cstdio>
#include <exception>
#include <optional>
#include <set>

#include "cli/command.hpp"
#include "cli/session_events.hpp"
#include "cli/store_access.hpp"
#include "core/async/run.hpp"
#include "core/features/profiles/flag_emoji.hpp"
#include "core/state/app_state.hpp"
#include "core/utils/errors.hpp"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kAutoPrefix = "auto:";

// Locks and opens the store, then runs `body` on the loop with a fresh
// application state; an error that escapes is printed and gives exit 1.
template <class Body>
int withState(const std::string& command, Body body) {
  if (!lockStore(command)) return kExitNothing;
  openStore();
  try {
    return runUntilComplete(body());
  } catch (const std::exception& e) {
    return fail(command, textForm(e));
  }
}

std::optional<Subscription> subscriptionById(const AppState& state, const std::string& id) {
  for (const auto& s : state.subscriptions()) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::optional<Profile> profileById(const AppState& state, const std::string& id) {
  for (const auto& p : state.profiles()) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

// A server is shown by its name: its id is made of its address and account,
// which is a credential.
Json selectionJson(const AppState& state) {
  return {{"selected", state.selected() ? Json(displayNameFor(*state.selected())) : Json(nullptr)},
          {"autoSelect", state.autoSelect()}};
}

// --- import ---

Task<int> importText(std::string text) {
  AppState state;
  const ImportResult result = co_await state.importKey(std::move(text));
  if (!result.ok) co_return fail("import", result.message);
  printText(stdout, result.message);
  co_return kExitOk;
}

int importCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("import", "takes one share link, key text or URL, or -");
  // "-": the text from standard input, so links and subscription tokens stay
  // out of the process list and the shell's history.
  const std::string text = args[0] == "-" ? readStdinUtf8() : args[0];
  return withState("import", [&] { return importText(text); });
}

// --- list ---

int listCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return usageError("list", "takes no arguments");
  // Read only: the application writes the store by atomic renames, so it
  // never shows a half-written file, and no lock is needed.
  openStore();
  const AppState state;
  Json subscriptions = Json::array(), profiles = Json::array();
  for (const auto& s : state.subscriptions()) subscriptions.push_back(s.toJson());
  for (const auto& p : state.profiles()) profiles.push_back(p.toJson());
  Json out = {{"subscriptions", std::move(subscriptions)}, {"profiles", std::move(profiles)}};
  out.update(selectionJson(state));
  emit(out);
  return kExitOk;
}

// --- refresh ---

Task<int> refreshSubscriptions(bool dueOnly) {
  AppState state;
  // The ones refreshed, in the order the state marks them busy.
  std::vector<std::string> refreshed;
  const auto watching = state.addListener([&] {
    for (const auto& s : state.subscriptions()) {
      if (state.isRefreshing(s.id) &&
          std::find(refreshed.begin(), refreshed.end(), s.id) == refreshed.end()) {
        refreshed.push_back(s.id);
      }
    }
  });
  if (dueOnly) {
    co_await state.refreshDueSubscriptions();
  } else {
    for (const auto& s : state.subscriptions()) co_await state.refreshSubscription(s.id);
  }
  int status = kExitOk;
  for (const std::string& id : refreshed) {
    const auto s = subscriptionById(state, id);
    if (!s) continue;
    Json line = {{"id", s->id}, {"title", s->displayTitle()}};
    if (s->lastError) {
      line["error"] = *s->lastError;
      status = kExitNothing;
    } else {
      line["servers"] = state.profilesOf(id).size();
    }
    emit(line);
  }
  co_return status;
}

int refreshCommand(const std::vector<std::string>& args) {
  const bool dueOnly = args.size() == 1 && args[0] == "--due";
  if (!args.empty() && !dueOnly) return usageError("refresh", "takes only --due");
  return withState("refresh", [&] { return refreshSubscriptions(dueOnly); });
}

// --- remove ---

Task<int> removeById(std::string id) {
  AppState state;
  if (subscriptionById(state, id)) {
    co_await state.removeSubscription(id);
    emit({{"removed", "subscription"}, {"id", id}});
    co_return kExitOk;
  }
  if (const auto profile = profileById(state, id)) {
    state.removeProfile(id);
    emit({{"removed", "profile"}, {"name", displayNameFor(*profile)}});
    co_return kExitOk;
  }
  // Not echoed: a server's id holds its account.
  co_return fail("remove", "no server or subscription with this id");
}

int removeCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("remove", "takes one server or subscription id");
  return withState("remove", [&] { return removeById(args[0]); });
}

// --- select ---

Task<int> selectById(std::string target) {
  AppState state;
  if (target.starts_with(kAutoPrefix)) {
    const std::string id = target.substr(std::string_view(kAutoPrefix).size());
    if (state.profilesOf(id).empty())
      co_return fail("select", "no subscription with servers " + id);
    co_await state.selectAuto(id);
  } else {
    const auto profile = profileById(state, target);
    if (!profile) co_return fail("select", "no server with this id");
    co_await state.switchToProfile(*profile);
  }
  emit(selectionJson(state));
  co_return kExitOk;
}

int selectCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("select", "takes one server id or auto:SUBSCRIPTION-ID");
  return withState("select", [&] { return selectById(args[0]); });
}

const CommandRegistration kImport{{
    "import",
    "TEXT | -",
    "    Adds a share link (or several, one a line) or a subscription URL to the servers\n"
    "    the app keeps, as pasting it in the app does; prints the app's message (exit 0),\n"
    "    or on standard error why nothing was added (exit 1). With \"-\" the text is read\n"
    "    from standard input (it then stays out of the process list and shell history).",
    importCommand,
}};

const CommandRegistration kList{{
    "list",
    "",
    "    The app's subscriptions and servers, the selected server and whether the choice\n"
    "    is automatic.",
    listCommand,
}};

const CommandRegistration kRefresh{{
    "refresh",
    "[--due]",
    "    Downloads every subscription again (with --due only those whose update interval\n"
    "    has passed); one line per subscription with its server count or its error; exit 1\n"
    "    when any failed (its servers are kept).",
    refreshCommand,
}};

const CommandRegistration kRemove{{
    "remove",
    "ID",
    "    Removes the subscription with this id and its servers, else the server with it.",
    removeCommand,
}};

const CommandRegistration kSelect{{
    "select",
    "ID|auto:SUBSCRIPTION-ID",
    "    Selects a server, or the automatic choice among a subscription's servers.",
    selectCommand,
}};

}  // namespace
}  // namespace zelk::cli
