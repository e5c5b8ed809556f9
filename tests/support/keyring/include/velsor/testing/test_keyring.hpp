#pragma once
// A private desktop keyring for tests: a session bus of its own, which starts no service on
// demand, and GNOME Keyring's Secret Service on it, whose login keyring is made and unlocked
// with a test password, as a desktop login does. No prompt can be shown on it (no prompter runs
// and no display is given): an unlock that needs one is dismissed.
//
// While it lives, DBUS_SESSION_BUS_ADDRESS points at its bus; destroying it puts the variable
// back, stops every process it started, by pid, and removes its folder.
//
// Threads: the test's own thread only.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::testing {

inline constexpr std::string_view kTestKeyringPassword = "velsor-test-login";

class TestKeyring {
 public:
  // The bus and a running Secret Service.
  static Result<std::unique_ptr<TestKeyring>> start();
  // The bus alone: a session on which no Secret Service runs.
  static Result<std::unique_ptr<TestKeyring>> start_without_service();
  // The keyring another process started, on the session bus this process was given
  // (DBUS_SESSION_BUS_ADDRESS): it owns none of its processes, so only what goes over the bus
  // (items, store, remove_items, lock, unlock) acts; destroying it leaves the keyring running.
  static Result<std::unique_ptr<TestKeyring>> attach();
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // "unix:path=…".
  const std::string& bus_address() const { return bus_address_; }

  // The items of the program's data-protection schema, as a keyring manager lists them.
  struct Item {
    std::string label;
    std::string folder;  // the item's one attribute
    std::string secret;
  };
  Result<std::vector<Item>> items() const;
  // Stores an item of the program's schema for `folder`, as another run of the program would.
  Result<void> store(const std::string& folder, const std::string& secret);
  // Deletes every item of the program's schema, as a person does in their keyring manager.
  Result<void> remove_items();
  // Locks the login keyring, as a screen lock or a timeout does.
  Result<void> lock();

  // Ends the keyring daemon (the bus stays), as a crash or a logout of the keyring does, and
  // returns once the bus no longer names an owner of the Secret Service (kKeyringStopBound).
  Result<void> stop_service();
  // Whether the bus names an owner of the Secret Service now.
  bool service_on_bus() const;
  // Starts it again over the same keyring files, unlocked with the test password.
  Result<void> start_service();
  // Ends the daemon if it runs and starts it again over the same keyring files without
  // unlocking them, as after a reboot with automatic log-in: the login keyring loads locked and
  // shows its items only by their hashed attributes plus the generic schema's name.
  Result<void> start_service_locked();
  // Unlocks the login keyring with the test password, as a person does at the desktop's prompt.
  Result<void> unlock();

  // The logs of the bus and of the daemon.
  std::string log() const;

 private:
  TestKeyring() = default;
  Result<void> start_bus();
  Result<void> launch_service(bool unlocked);

  std::filesystem::path folder_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::optional<std::string> saved_address_;
  // False for an attached keyring: its processes, folder and bus variable are another's.
  bool owned_ = true;
};

}  // namespace velsor::testing
