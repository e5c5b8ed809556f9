// The data-protection key's item in the Secret Service, through libsecret.
//
// Everything runs on a main context of its own, pushed as the calling thread's default while the
// item lives, so that no signal of the service is ever dispatched by the window's event loop; the
// session bus connection is held only as long as the item, and never ends the process when the
// bus goes away.
#include <sys/stat.h>

#include <utility>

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

// The same attribute without the schema's name: a search by it also finds the items of a locked
// keyring, which show their attributes but not their schema.
const SecretSchema* folder_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s = *key_schema();
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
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
  ObjectRef(ObjectRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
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
  return IoError{
      IoErrorKind::other, fmt::format("Secret Service {}: {}", what, e.text()), IoOp::keyring};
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
    // Searched by the folder alone: a keyring loaded locked (a log-in that did not unlock it)
    // shows its items only by their plain attributes under a generic schema's name, so a search
    // that also matched the program's schema would take a locked key for a removed one.
    ErrorHolder e;
    ItemList found;
    {
      const Attributes attributes(folder_);
      found.items = secret_service_search_sync(
          service_, folder_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &e.error);
    }
    if (e.error != nullptr) return std::unexpected(keyring_error("search", e));
    GList* locked = nullptr;
    for (GList* at = found.items; at != nullptr; at = at->next) {
      auto* candidate = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(candidate)) {
        locked = g_list_prepend(locked, candidate);
      } else if (is_ours(candidate)) {
        g_list_free(locked);
        return read(candidate);
      }
    }
    // Nothing matched, yet a keyring that keeps its items out of sight while locked may hold
    // it: the default collection, where the item is kept, is asked whether it is locked.
    ObjectRef<SecretCollection> collection;
    GList one{nullptr, nullptr, nullptr};
    if (locked == nullptr) {
      auto asked = locked_default_collection();
      if (!asked) return std::unexpected(asked.error());
      if (asked->object == nullptr) return KeyringLookup{KeyringLookup::Outcome::none, {}};
      collection.object = std::exchange(asked->object, nullptr);
      one.data = collection.object;
    }
    auto opened = unlock(locked != nullptr ? locked : &one);
    g_list_free(locked);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return KeyringLookup{KeyringLookup::Outcome::locked, {}};
    // Unlocked, the items show their own attributes: one of the program's schema is the key.
    return find_unlocked();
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
    auto opened = unlock(&one);
    if (!opened || !*opened) return opened;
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
  // The unlocked item of the program's schema for this folder, read.
  IoResult<KeyringLookup> find_unlocked() {
    const Attributes attributes(folder_);
    ErrorHolder e;
    ItemList found;
    found.items = secret_service_search_sync(
        service_, key_schema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &e.error);
    if (e.error != nullptr) return std::unexpected(keyring_error("search", e));
    for (GList* at = found.items; at != nullptr; at = at->next) {
      auto* candidate = static_cast<SecretItem*>(at->data);
      if (!secret_item_get_locked(candidate)) return read(candidate);
    }
    return KeyringLookup{KeyringLookup::Outcome::none, {}};
  }

  IoResult<KeyringLookup> read(SecretItem* item) {
    ErrorHolder e;
    if (!secret_item_load_secret_sync(item, nullptr, &e.error)) {
      return std::unexpected(keyring_error("read of the key", e));
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      return io_fail(
          IoErrorKind::invalid_data, IoOp::keyring, {}, "Secret Service item holds no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    KeyringLookup result{KeyringLookup::Outcome::found, std::string(bytes, length)};
    secret_value_unref(value);
    return result;
  }

  // Unlocks `objects` (items or collections) through the keyring's own prompt. False when they
  // stayed locked (the prompt dismissed, or none could be shown).
  IoResult<bool> unlock(GList* objects) {
    ErrorHolder e;
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service_, objects, nullptr, &unlocked, &e.error);
    g_list_free_full(unlocked, g_object_unref);
    if (e.error != nullptr) return std::unexpected(keyring_error("unlock", e));
    return count > 0;
  }

  // The default collection when it is locked; none when it is unlocked or there is none.
  IoResult<ObjectRef<SecretCollection>> locked_default_collection() {
    ErrorHolder e;
    ObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error));
    if (e.error != nullptr) return std::unexpected(keyring_error("default collection", e));
    if (collection.object != nullptr && !secret_collection_get_locked(collection.object)) {
      g_object_unref(collection.object);
      collection.object = nullptr;
    }
    return collection;
  }

  // Whether an unlocked item is of the program's schema (and not another program's item that
  // happens to have the same attribute).
  static bool is_ours(SecretItem* item) {
    gchar* schema = secret_item_get_schema_name(item);
    const bool ours = schema != nullptr && kKeyringSchema == schema;
    g_free(schema);
    return ours;
  }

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
