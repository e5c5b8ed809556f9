// The data-protection key's item in the Secret Service, through libsecret.
//
// Everything runs on a main context of its own, pushed as the calling thread's default while the
// item lives, so that no signal of the service is ever dispatched by the window's event loop; the
// session bus connection is held only as long as the item, and never ends the process when the
// bus goes away.
#include <sys/stat.h>

#include <fmt/format.h>

// libsecret's header is C; the GLib object macros it uses are not ours to change.
#include <libsecret/secret.h>

#include "velsor/platform/keyring.hpp"

namespace velsor::platform {

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// A question to the bus itself (whether the service's name has an owner): a bus that takes
// longer is taken for none.
constexpr int kBusQuestionTimeoutMs = 10'000;
// The key is stored as text, so that a keyring manager shows it as the other passwords.
constexpr const char* kKeyringContentType = "text/plain";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kKeyringSchema.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kKeyringFolderAttribute.data();
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

template <class T>
struct ObjectRef {
  T* object = nullptr;
  ObjectRef() = default;
  explicit ObjectRef(T* o) : object(o) {}
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() {
    if (object != nullptr) g_object_unref(object);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& folder)
      : table(secret_attributes_build(key_schema(), kKeyringFolderAttribute.data(), folder.c_str(),
                                      nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

IoError keyring_error(std::string_view what, const ErrorHolder& e) {
  return IoError{IoErrorKind::other, fmt::format("Secret Service {}: {}", what, e.text())};
}

// The thread's default main context while it lives.
class OwnContext {
 public:
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnContext() {
    // libsecret leaves callbacks queued here that hold the bus connection; run, they let it go,
    // so that GLib's shared session bus connection does not outlive the item.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

 private:
  GMainContext* context_;
};

class LibsecretItem final : public KeyringItem {
 public:
  LibsecretItem(std::unique_ptr<OwnContext> context, GDBusConnection* bus, SecretService* service,
                std::string folder)
      : context_(std::move(context)), bus_(bus), service_(service), folder_(std::move(folder)) {}

  ~LibsecretItem() override {
    g_object_unref(service_);
    g_object_unref(bus_);
  }

  IoResult<KeyringLookup> lookup() override {
    const Attributes attributes(folder_);
    ErrorHolder e;
    ItemList found;
    found.items = secret_service_search_sync(
        service_, key_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &e.error);
    if (e.error != nullptr) return std::unexpected(keyring_error("search", e));
    if (found.items == nullptr) return KeyringLookup{KeyringLookup::Outcome::none, {}};
    // One item per folder is all the program makes; an unlocked one is taken first.
    SecretItem* item = nullptr;
    for (GList* at = found.items; at != nullptr; at = at->next) {
      auto* candidate = static_cast<SecretItem*>(at->data);
      if (item == nullptr || (secret_item_get_locked(item) && !secret_item_get_locked(candidate))) {
        item = candidate;
      }
    }
    if (secret_item_get_locked(item)) {
      GList one{item, nullptr, nullptr};
      GList* unlocked = nullptr;
      const gint count = secret_service_unlock_sync(service_, &one, nullptr, &unlocked, &e.error);
      g_list_free_full(unlocked, g_object_unref);
      if (e.error != nullptr) return std::unexpected(keyring_error("unlock", e));
      if (count == 0) return KeyringLookup{KeyringLookup::Outcome::locked, {}};
    }
    if (!secret_item_load_secret_sync(item, nullptr, &e.error)) {
      return std::unexpected(keyring_error("read of the key", e));
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      return io_fail(IoErrorKind::invalid_data, "Secret Service item holds no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    KeyringLookup result{KeyringLookup::Outcome::found, std::string(bytes, length)};
    secret_value_unref(value);
    return result;
  }

  IoResult<bool> store(std::string_view secret) override {
    auto stored = store_once(secret);
    if (!stored || *stored) return stored;
    // The collection is locked: its own prompt may unlock it.
    ErrorHolder e;
    ObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error));
    if (e.error != nullptr) return std::unexpected(keyring_error("default collection", e));
    if (collection.object == nullptr) return false;
    GList one{collection.object, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service_, &one, nullptr, &unlocked, &e.error);
    g_list_free_full(unlocked, g_object_unref);
    if (e.error != nullptr) return std::unexpected(keyring_error("unlock", e));
    if (count == 0) return false;
    return store_once(secret);
  }

  IoResult<void> remove() override {
    const Attributes attributes(folder_);
    ErrorHolder e;
    secret_service_clear_sync(service_, key_schema(), attributes.table, nullptr, &e.error);
    if (e.error != nullptr) return std::unexpected(keyring_error("delete", e));
    return {};
  }

 private:
  // True when stored, false when the collection is locked.
  IoResult<bool> store_once(std::string_view secret) {
    const Attributes attributes(folder_);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kKeyringContentType);
    ErrorHolder e;
    const gboolean ok = secret_service_store_sync(service_,
                                                  key_schema(),
                                                  attributes.table,
                                                  SECRET_COLLECTION_DEFAULT,
                                                  kKeyringItemLabel.data(),
                                                  value,
                                                  nullptr,
                                                  &e.error);
    secret_value_unref(value);
    if (ok) return true;
    if (g_error_matches(e.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return false;
    return std::unexpected(keyring_error("store", e));
  }

  std::unique_ptr<OwnContext> context_;  // destroyed last: the objects below were made in it
  GDBusConnection* bus_;
  SecretService* service_;
  std::string folder_;
};

}  // namespace

std::optional<std::string> session_bus_address(const Env& env) {
  if (auto address = env.get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return address;
  }
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

KeyringConnection connect_keyring(const std::filesystem::path& key_folder) {
  const auto address = session_bus_address(system_env());
  if (!address) return std::unexpected(KeyringUnusable{true, "no session bus"});
  auto context = std::make_unique<OwnContext>();
  // libsecret speaks on the process's session bus, which GLib finds from the same variables as
  // session_bus_address(). The bus going away must not end the program, as it would by default.
  ErrorHolder e;
  ObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error));
  if (bus.object == nullptr) {
    return std::unexpected(
        KeyringUnusable{true, fmt::format("no session bus at {}: {}", *address, e.text())});
  }
  g_dbus_connection_set_exit_on_close(bus.object, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(bus.object,
                                                "org.freedesktop.DBus",
                                                "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus",
                                                "NameHasOwner",
                                                g_variant_new("(s)", kSecretServiceName),
                                                G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE,
                                                kBusQuestionTimeoutMs,
                                                nullptr,
                                                &e.error);
  if (reply == nullptr) {
    return std::unexpected(
        KeyringUnusable{true, fmt::format("the session bus does not answer: {}", e.text())});
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) {
    return std::unexpected(KeyringUnusable{true, "no Secret Service on the session bus"});
  }
  // A service object of this connection's own, not libsecret's shared default one.
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
  if (service == nullptr) {
    return std::unexpected(
        KeyringUnusable{false, fmt::format("the Secret Service cannot be opened: {}", e.text())});
  }
  GDBusConnection* held_bus = bus.object;
  bus.object = nullptr;
  return std::make_unique<LibsecretItem>(
      std::move(context), held_bus, service, key_folder.string());
}

}  // namespace velsor::platform
