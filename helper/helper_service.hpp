#pragma once
// The helper's bus object: com.dovovur.Helper1 at /com/dovovur/Helper.
//
// Each method takes the caller's uid and process from the bus (never from
// its arguments), asks polkit about the caller's bus name, then acts on
// folders fixed by the helper's own command line, the kill switch's table
// and the tunnel link's DNS (both from fixed constants). Calls run side by side:
// a password dialog for one caller holds up nobody else, and copying a core
// runs on a worker thread. A caller whose connection goes away loses what
// it had under way. The service asks its loop to quit once it holds no
// session and has had no call for the idle time.
#include <gio/gio.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "helper/core_store.hpp"
#include "helper/session_record.hpp"

namespace zelk::helper {

struct HelperOptions {
  std::string stateDir = "/var/lib/dovo-vur";
  std::string runDir = "/run/dovo-vur";
  std::string packageCore = "/usr/lib/dovo-vur/xray";
  int idleSeconds = 30;
};

class HelperService {
 public:
  HelperService(GDBusConnection* bus, HelperOptions options, GMainLoop* loop);
  ~HelperService();
  HelperService(const HelperService&) = delete;
  HelperService& operator=(const HelperService&) = delete;

  // Removes what sessions of an earlier run left, then registers the object.
  bool start(GError** error);

  struct Call;
  struct Session;

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer);
  static void onCredentials(GObject* source, GAsyncResult* result, gpointer data);
  static void onAuthorization(GObject* source, GAsyncResult* result, gpointer data);
  static void onCopied(GObject* source, GAsyncResult* result, gpointer data);

  void authorize(std::unique_ptr<Call> call);
  void perform(std::unique_ptr<Call> call);
  void startCopy(std::unique_ptr<Call> call, int source, std::optional<std::string> expected);
  void finishCopy(std::unique_ptr<Call> call);
  void cleanup(const Call& call);
  void startTunnelDns(std::unique_ptr<Call> call);
  void finishTunnelDns(std::unique_ptr<Call> call);
  void revertTunnelDns(const Call& call);
  void forgetTable();
  bool tableAllowsLocalNetwork() const;
  void finish(std::unique_ptr<Call> call);

  std::shared_ptr<Session> sessionFor(const std::string& busName);
  void sessionVanished(const std::string& busName);
  // `sessionGone`: its client died, so a table it asked to keep stays.
  void undo(const SessionRecord& record, bool sessionGone);
  void sweepAtStart();
  void updateIdle();

  GDBusConnection* _bus;
  HelperOptions _options;
  GMainLoop* _loop;
  CoreStore _store;
  SessionRecords _records;
  std::map<std::string, std::shared_ptr<Session>> _sessions;
  guint _registration = 0;
  guint _idleTimer = 0;
  int _calls = 0;
};

}  // namespace zelk::helper
