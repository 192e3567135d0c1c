/*
 * Keeps string secrets in the desktop keyring through libsecret's asynchronous calls. Each
 * operation builds a small attribute table, moves the caller's callback to the heap and passes it
 * as user data; the completion function takes it back, finishes the call and runs it once with an
 * optional error. The completions use nothing of the store object, so operations may overlap and
 * may outlive it.
 */
#include <libsecret/secret.h>

#include <memory>

#include "platform/plugins.h"
#include "platform/secret_store.hpp"

namespace zelk::platform {
namespace {

// Our items carry the schema name and the key; nothing else of the keyring is
// ever matched, so removeAll cannot touch another application's secrets.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    // Zeroed first, because the first attribute without a name ends libsecret's list.
    SecretSchema out{};
    out.name = "com.dovovur.app.Secret";
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &value;
}

SecretStoreError errorOf(const GError* error) {
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  return SecretStoreError{cancelled ? "CANCELED" : "SecretStoreError",
                          error->message != nullptr ? error->message : ""};
}

// Takes over the error and frees it after copying its text; null, the mark of success, becomes
// nullopt.
std::optional<SecretStoreError> takeError(GError* error) {
  if (error == nullptr) return std::nullopt;
  auto out = errorOf(error);
  g_error_free(error);
  return out;
}

GHashTable* attributesFor(const std::string* key) {
  // Keys are not freed, since the one key is a literal, while the values are copies that the table
  // frees. A null key leaves the table empty, so that the schema name alone selects the items.
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  if (key != nullptr) g_hash_table_insert(attributes, (gpointer) "key", g_strdup(key->c_str()));
  return attributes;
}

class KeyringSecretStore final : public SecretStore {
 public:
  void read(const std::string& key, ReadDone done) override {
    GHashTable* attributes = attributesFor(&key);
    secret_password_lookupv(
        schema(), attributes, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ReadDone> done(static_cast<ReadDone*>(data));
          GError* error = nullptr;
          gchar* value = secret_password_lookup_finish(result, &error);
          std::optional<std::string> out;
          // A key that is not stored gives null without an error: the caller then gets nullopt for
          // both. A stored empty string is still a value.
          if (value != nullptr) out = std::string(value);
          // Wipes the memory before it is released, which g_free would not do.
          secret_password_free(value);
          (*done)(std::move(out), takeError(error));
        },
        new ReadDone(std::move(done)));
    g_hash_table_unref(attributes);
  }

  void write(const std::string& key, const std::string& value, Done done) override {
    GHashTable* attributes = attributesFor(&key);
    const std::string label = "Dovo VUR: " + key;
    // An item with the same key is updated in place, so writing a key twice leaves one item.
    secret_password_storev(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                           value.c_str(), nullptr, &KeyringSecretStore::finished,
                           new Done(std::move(done)));
    g_hash_table_unref(attributes);
  }

  void remove(const std::string& key, Done done) override { clear(&key, std::move(done)); }

  void removeAll(Done done) override { clear(nullptr, std::move(done)); }

 private:
  // With a key this matches that key's item, with null every item of the schema.
  void clear(const std::string* key, Done done) {
    GHashTable* attributes = attributesFor(key);
    secret_password_clearv(schema(), attributes, nullptr, &KeyringSecretStore::cleared,
                           new Done(std::move(done)));
    g_hash_table_unref(attributes);
  }

  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* error = nullptr;
    secret_password_store_finish(result, &error);
    (*done)(takeError(error));
  }

  static void cleared(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* error = nullptr;
    // False without an error only means there was nothing to remove.
    secret_password_clear_finish(result, &error);
    (*done)(takeError(error));
  }
};

}  // namespace
}  // namespace zelk::platform

void zelk_secret_store_plugin_register_with_registrar(ZelkPluginRegistrar* registrar) {
  zelk::platform::publishPlugin(registrar, std::make_shared<zelk::platform::KeyringSecretStore>());
}
