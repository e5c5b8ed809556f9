#pragma once
// The data-protection key's item in the Secret Service, the desktop keyring (GNOME Keyring,
// KWallet, KeePassXC): one item of the schema kKeyringSchema whose one attribute
// kKeyringFolderAttribute names the key folder it stands for, labelled kKeyringItemLabel so that
// a person recognises it in their keyring manager. The Linux implementation speaks to the
// service through libsecret; tests wrap it to make single steps fail.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/env.hpp"
#include "velsor/platform/io_error.hpp"

namespace velsor::platform {

inline constexpr std::string_view kKeyringSchema = "app.velsor.DataProtection";
inline constexpr std::string_view kKeyringFolderAttribute = "folder";
inline constexpr std::string_view kKeyringItemLabel = "Velsor data protection key";

// What a look-up of the item found.
struct KeyringLookup {
  enum class Outcome {
    found,
    none,
    // The item exists, but its keyring stayed locked: the keyring's own prompt was dismissed
    // (or could not be shown).
    locked,
  };
  Outcome outcome = Outcome::none;
  std::string secret;  // found: the item's secret as stored
};

// Threads: made, used and destroyed on one thread, one call at a time; every call blocks on
// the session bus, and a call that meets a locked keyring waits for the keyring's own unlock
// prompt to be answered.
class KeyringItem {
 public:
  virtual ~KeyringItem() = default;
  // The item; a locked one is unlocked through the keyring's prompt first.
  virtual IoResult<KeyringLookup> lookup() = 0;
  // Stores `secret` as the item in the default collection, replacing the item when it exists;
  // a locked collection is unlocked through the keyring's prompt first. False when it stayed
  // locked.
  virtual IoResult<bool> store(std::string_view secret) = 0;
  // Deletes the item; success too when there is none.
  virtual IoResult<void> remove() = 0;
};

// Why no Secret Service could be used.
struct KeyringUnusable {
  // True when none runs (no session bus, or no owner of the service's name on it): the place
  // of the key is then the key file. False when one runs but could not be opened.
  bool absent = true;
  std::string reason;
};

using KeyringConnection = std::expected<std::unique_ptr<KeyringItem>, KeyringUnusable>;

// The session bus of `env`: DBUS_SESSION_BUS_ADDRESS when set and not empty, else
// "unix:path=$XDG_RUNTIME_DIR/bus" when that socket exists; nothing otherwise. No bus is ever
// started to find one.
std::optional<std::string> session_bus_address(const Env& env);

// The item of `key_folder` in the Secret Service on the process's session bus (found as
// session_bus_address() finds it in the process environment), when a Secret Service runs there.
// A service that the bus would only start on demand does not count: a session without a running
// keyring keeps the key file.
KeyringConnection connect_keyring(const std::filesystem::path& key_folder);

}  // namespace velsor::platform
