/*
 * Runs one asynchronous lookup on GIO's default resolver and hands the answer on in two forms.
 * resolveHost puts the lookup under the time limit and yields address objects; lookupHost awaits
 * resolveHost and turns each object into text, so both share the same order and failures. Nothing
 * is kept between calls.
 */
#include "core/net/resolver.hpp"

#include "core/async/combinators.hpp"

namespace zelk {
namespace {

struct AddressListFree {
  void operator()(GList* list) const { g_resolver_free_addresses(list); }
};
using AddressList = std::unique_ptr<GList, AddressListFree>;

Task<std::vector<GObjectPtr<GInetAddress>>> resolveNow(std::string host,
                                                       GCancellable* cancellable) {
  GObjectPtr<GResolver> resolver(g_resolver_get_default());
  // The start lambda borrows resolver and host, which live in this coroutine's frame and so
  // outlast the suspension.
  AddressList list = co_await GioCall<AddressList>(
      [&](GCancellable* cancel, GAsyncReadyCallback ready, gpointer data) {
        g_resolver_lookup_by_name_async(resolver.get(), host.c_str(), cancel, ready, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return AddressList(g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, error));
      },
      cancellable);
  std::vector<GObjectPtr<GInetAddress>> addresses;
  for (GList* item = list.get(); item; item = item->next) {
    // The list gives up its reference to each address when its deleter runs, so an address that is
    // kept needs a reference of its own.
    addresses.push_back(takeRef(G_INET_ADDRESS(item->data)));
  }
  co_return addresses;
}

}  // namespace

Task<std::vector<GObjectPtr<GInetAddress>>> resolveHost(std::string host,
                                                        std::chrono::milliseconds timeout,
                                                        GCancellable* cancellable) {
  return withTimeout(resolveNow(std::move(host), cancellable), timeout);
}

Task<std::vector<std::string>> lookupHost(std::string host, std::chrono::milliseconds timeout,
                                          GCancellable* cancellable) {
  auto addresses = co_await resolveHost(std::move(host), timeout, cancellable);
  std::vector<std::string> texts;
  for (const auto& address : addresses) {
    char* text = g_inet_address_to_string(address.get());
    texts.emplace_back(text);
    g_free(text);
  }
  co_return texts;
}

}  // namespace zelk
