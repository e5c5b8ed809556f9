#include "velsor/testing/test_keyring.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <libsecret/secret.h>

#include "velsor/testing/harness_process.hpp"

namespace velsor::testing {
namespace {

// How long the bus and the daemon may take to come up, and how often they are looked at.
constexpr auto kKeyringStartBound = std::chrono::seconds(20);
constexpr auto kKeyringPoll = std::chrono::milliseconds(5);
// How long the bus may take to let the Secret Service's name go once its daemon ended.
constexpr auto kKeyringStopBound = std::chrono::seconds(10);
constexpr int kKeyringCallTimeoutMs = 10'000;

// The program's schema, written out here rather than taken from the code under test.
constexpr const char* kProgramSchema = "app.velsor.DataProtection";
constexpr const char* kProgramAttribute = "folder";
constexpr const char* kProgramLabel = "Velsor data protection key";
// The keyring a desktop log-in makes and unlocks.
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

const SecretSchema* program_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kProgramSchema;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kProgramAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keyring's bus (the process's session bus while the keyring lives) and the Secret Service
// on it, in a main context of its own; the bus going away never ends the test.
class Session {
 public:
  explicit Session(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (current == nullptr || address != current) return;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error_);
    if (bus_ != nullptr) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  ~Session() {
    if (service_ != nullptr) g_object_unref(service_);
    if (bus_ != nullptr) g_object_unref(bus_);
    clear_error();
    // Callbacks libsecret left queued hold the bus connection: run, they let it go, so that
    // GLib's shared connection does not outlive the keyring's bus.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool service_runs() {
    if (bus_ == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus_,
                                                  "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus",
                                                  "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  kKeyringCallTimeoutMs,
                                                  nullptr,
                                                  nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  Result<SecretService*> service() {
    if (bus_ == nullptr) return fail("no bus: " + error_text());
    if (service_ == nullptr) {
      service_ =
          secret_service_open_sync(SECRET_TYPE_SERVICE,
                                   nullptr,
                                   static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                   SECRET_SERVICE_LOAD_COLLECTIONS),
                                   nullptr,
                                   &error_);
      if (service_ == nullptr) return fail("no Secret Service: " + error_text());
    }
    return service_;
  }

  GDBusConnection* bus() const { return bus_; }

  GError** error() {
    clear_error();
    return &error_;
  }
  bool failed() const { return error_ != nullptr; }
  std::string error_text() const { return error_ != nullptr ? error_->message : "unknown"; }

 private:
  void clear_error() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  SecretService* service_ = nullptr;
  GError* error_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TestKeyring>> TestKeyring::start() {
  auto keyring = start_without_service();
  if (!keyring) return keyring;
  if (auto up = (*keyring)->start_service(); !up) return std::unexpected(up.error());
  return keyring;
}

Result<std::unique_ptr<TestKeyring>> TestKeyring::start_without_service() {
  char folder[] = "/tmp/velsor-keyring-XXXXXX";
  if (mkdtemp(folder) == nullptr) return fail("cannot make a folder for the keyring");
  std::unique_ptr<TestKeyring> keyring(new TestKeyring());
  keyring->folder_ = folder;
  if (auto up = keyring->start_bus(); !up) return std::unexpected(up.error());
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (before != nullptr) keyring->saved_address_ = before;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address_.c_str(), 1);
  return keyring;
}

Result<std::unique_ptr<TestKeyring>> TestKeyring::attach() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return fail("no session bus was given");
  std::unique_ptr<TestKeyring> keyring(new TestKeyring());
  keyring->owned_ = false;
  keyring->bus_address_ = address;
  return keyring;
}

Result<void> TestKeyring::start_bus() {
  const auto runtime = folder_ / "runtime";
  std::error_code ec;
  std::filesystem::create_directories(runtime, ec);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ec);
  if (ec) return fail("cannot make the keyring's folders: " + ec.message());
  const auto socket = runtime / "bus";
  // A session bus as a desktop's, but without service files: nothing is started on demand.
  const auto config = folder_ / "session.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << socket.string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out) return fail("cannot write the bus configuration");
  }
  auto bus =
      spawn_logged({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
                   {},
                   folder_ / "dbus.log");
  if (!bus) return std::unexpected(bus.error());
  bus_pid_ = *bus;
  bus_address_ = "unix:path=" + socket.string();
  const auto deadline = std::chrono::steady_clock::now() + kKeyringStartBound;
  while (!socket_answers(socket)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("the keyring's bus did not answer: " + log());
    }
    std::this_thread::sleep_for(kKeyringPoll);
  }
  return {};
}

Result<void> TestKeyring::start_service() {
  return launch_service(true);
}

Result<void> TestKeyring::start_service_locked() {
  if (auto stopped = stop_service(); !stopped) return stopped;
  return launch_service(false);
}

Result<void> TestKeyring::launch_service(bool unlocked) {
  if (!owned_) return fail("the keyring daemon is another process's");
  if (keyring_pid_ > 0) return fail("the keyring daemon runs");
  const auto home = folder_ / "home";
  std::error_code ec;
  std::filesystem::create_directories(home / "data", ec);
  if (ec) return fail("cannot make the keyring's home: " + ec.message());
  // Unlocked, the daemon reads the login password on its standard input, as the login's PAM
  // module hands it over; without it the login keyring loads locked, as after an automatic
  // log-in. No display, so no prompt can ever be shown.
  std::vector<std::string> args{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  std::optional<std::string> input;
  if (unlocked) {
    args.insert(args.begin() + 2, "--unlock");
    input = std::string(kTestKeyringPassword);
  } else {
    input = std::string();
  }
  auto daemon = spawn_logged(args,
                             {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
                              "HOME=" + home.string(),
                              "XDG_DATA_HOME=" + (home / "data").string(),
                              "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                              "DISPLAY",
                              "WAYLAND_DISPLAY"},
                             folder_ / "keyring.log",
                             input);
  if (!daemon) return std::unexpected(daemon.error());
  keyring_pid_ = *daemon;
  const auto deadline = std::chrono::steady_clock::now() + kKeyringStartBound;
  for (;;) {
    {
      Session session(bus_address_);
      if (session.service_runs()) return {};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("the Secret Service did not come up: " + log());
    }
    std::this_thread::sleep_for(kKeyringPoll);
  }
}

Result<void> TestKeyring::stop_service() {
  if (keyring_pid_ <= 0) return {};
  stop_process(keyring_pid_);
  keyring_pid_ = -1;
  // The daemon's end reaches the bus after it: until the bus has let the name go, a step after
  // the stop could still find a Secret Service there.
  const auto deadline = std::chrono::steady_clock::now() + kKeyringStopBound;
  while (service_on_bus()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return fail("the bus still names the Secret Service's owner: " + log());
    }
    std::this_thread::sleep_for(kKeyringPoll);
  }
  return {};
}

bool TestKeyring::service_on_bus() const {
  Session session(bus_address_);
  return session.service_runs();
}

TestKeyring::~TestKeyring() {
  if (!owned_) return;
  stop_process(keyring_pid_);
  stop_process(bus_pid_);
  if (saved_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

Result<std::vector<TestKeyring::Item>> TestKeyring::items() const {
  Session session(bus_address_);
  auto service = session.service();
  if (!service) return std::unexpected(service.error());
  GHashTable* attributes = secret_attributes_build(program_schema(), nullptr);
  GList* found = secret_service_search_sync(
      *service,
      program_schema(),
      attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr,
      session.error());
  g_hash_table_unref(attributes);
  if (session.failed()) return fail("search: " + session.error_text());
  std::vector<Item> items;
  for (GList* at = found; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    Item listed;
    gchar* label = secret_item_get_label(item);
    listed.label = label != nullptr ? label : "";
    g_free(label);
    GHashTable* held = secret_item_get_attributes(item);
    if (const auto* folder =
            static_cast<const char*>(g_hash_table_lookup(held, kProgramAttribute))) {
      listed.folder = folder;
    }
    g_hash_table_unref(held);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      listed.secret.assign(bytes, length);
      secret_value_unref(value);
    }
    items.push_back(std::move(listed));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

Result<void> TestKeyring::store(const std::string& folder, const std::string& secret) {
  Session session(bus_address_);
  auto service = session.service();
  if (!service) return std::unexpected(service.error());
  GHashTable* attributes =
      secret_attributes_build(program_schema(), kProgramAttribute, folder.c_str(), nullptr);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const gboolean ok = secret_service_store_sync(*service,
                                                program_schema(),
                                                attributes,
                                                SECRET_COLLECTION_DEFAULT,
                                                kProgramLabel,
                                                value,
                                                nullptr,
                                                session.error());
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!ok) return fail("store: " + session.error_text());
  return {};
}

Result<void> TestKeyring::remove_items() {
  Session session(bus_address_);
  auto service = session.service();
  if (!service) return std::unexpected(service.error());
  GHashTable* attributes = secret_attributes_build(program_schema(), nullptr);
  secret_service_clear_sync(*service, program_schema(), attributes, nullptr, session.error());
  g_hash_table_unref(attributes);
  if (session.failed()) return fail("delete: " + session.error_text());
  return {};
}

Result<void> TestKeyring::lock() {
  Session session(bus_address_);
  auto service = session.service();
  if (!service) return std::unexpected(service.error());
  GList* collections = secret_service_get_collections(*service);
  if (collections == nullptr) return fail("the keyring has no collection to lock");
  GList* locked = nullptr;
  const gint count =
      secret_service_lock_sync(*service, collections, nullptr, &locked, session.error());
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  if (session.failed()) return fail("lock: " + session.error_text());
  if (count == 0) return fail("nothing was locked");
  return {};
}

Result<void> TestKeyring::unlock() {
  Session session(bus_address_);
  auto service = session.service();
  if (!service) return std::unexpected(service.error());
  GDBusConnection* bus = session.bus();
  // A plain session carries the password as it is; the daemon's own interface for a password
  // given in full is what its prompt hands the typed password to.
  GVariant* opened =
      g_dbus_connection_call_sync(bus,
                                  "org.freedesktop.secrets",
                                  "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service",
                                  "OpenSession",
                                  g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                  G_VARIANT_TYPE("(vo)"),
                                  G_DBUS_CALL_FLAGS_NONE,
                                  kKeyringCallTimeoutMs,
                                  nullptr,
                                  session.error());
  if (opened == nullptr) return fail("open a session: " + session.error_text());
  GVariant* output = nullptr;
  const gchar* session_path = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session_path);
  const std::string session_object = session_path;
  g_variant_unref(output);
  g_variant_unref(opened);
  const std::string password(kTestKeyringPassword);
  GVariant* master = g_variant_new(
      "(o@ay@ays)",
      session_object.c_str(),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
      "text/plain");
  GVariant* reply =
      g_dbus_connection_call_sync(bus,
                                  "org.freedesktop.secrets",
                                  "/org/freedesktop/secrets",
                                  "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                  "UnlockWithMasterPassword",
                                  g_variant_new("(o@(oayays))", kLoginCollection, master),
                                  nullptr,
                                  G_DBUS_CALL_FLAGS_NONE,
                                  kKeyringCallTimeoutMs,
                                  nullptr,
                                  session.error());
  if (reply == nullptr) return fail("unlock: " + session.error_text());
  g_variant_unref(reply);
  return {};
}

std::string TestKeyring::log() const {
  if (!owned_) return {};  // the logs are in the folder of the process that started it
  std::string text;
  for (const char* name : {"dbus", "keyring"}) {
    const auto path = folder_ / (std::string(name) + ".log");
    if (!std::filesystem::exists(path)) continue;
    text += std::string("--- ") + name + "\n" + read_whole(path);
  }
  return text;
}

}  // namespace velsor::testing
