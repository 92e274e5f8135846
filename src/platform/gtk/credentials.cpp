// The Secret Service through libsecret. Items are stored and found without
// a schema, so they carry exactly the attributes given here (no
// "xdg:schema"), and items that other programs stored with more attributes
// match as well.
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace platform {
namespace {

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorDeleter>;

struct TableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableDeleter>;

struct ServiceDeleter {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
using Service = std::unique_ptr<SecretService, ServiceDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

Table attributes(const std::string& service, const std::string& username) {
  Table t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(t.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t.get(), g_strdup("username"), g_strdup(username.c_str()));
  return t;
}

// No store answered: there is no bus to talk on, or no owner of the
// Secret Service's name on it (and none to start), or it went away.
bool no_store(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Failures to reach the bus itself; G_IO_ERROR_DBUS_ERROR is a remote
  // error of the store.
  return e->domain == G_IO_ERROR && e->code != G_IO_ERROR_DBUS_ERROR;
}

Error store_error(GError* e) {
  if (!e) return fail("Platform secure storage failure: unknown error");
  g_dbus_error_strip_remote_error(e);
  const std::string message = e->message ? e->message : "unknown error";
  return fail(
      (no_store(e) ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
      message);
}

Result<Service> open_service() {
  GError* raw = nullptr;
  Service service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  ErrorOwner error(raw);
  if (!service) return store_error(error.get());
  return service;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& service_name,
                                            const std::string& username) override {
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    GError* raw = nullptr;
    Value value(secret_service_lookup_sync(service->get(), nullptr, attributes(service_name, username).get(),
                                           nullptr, &raw));
    ErrorOwner error(raw);
    if (error) return store_error(error.get());
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
  }

  Status store(const std::string& service_name, const std::string& username, const std::string& label,
               const std::string& secret) override {
    // The store replaces only an item whose attributes all match; items with
    // more attributes would stay beside the new one.
    if (auto cleared = clear(service_name, username); !cleared) return cleared;
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored =
        secret_service_store_sync(service->get(), nullptr, attributes(service_name, username).get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw);
    ErrorOwner error(raw);
    if (!stored || error) return store_error(error.get());
    return ok();
  }

  Status clear(const std::string& service_name, const std::string& username) override {
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    GError* raw = nullptr;
    secret_service_clear_sync(service->get(), nullptr, attributes(service_name, username).get(), nullptr,
                              &raw);
    ErrorOwner error(raw);
    if (error) return store_error(error.get());
    return ok();
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace platform
