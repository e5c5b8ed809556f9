#pragma once
// Asking the desktop keyring again for the data-protection key that start-up could not have (the
// keyring stayed locked, or could not be reached), when the person acts on it: the keyring
// notice's "Try again" and a press of Sign in. An ask blocks on the session bus and on the
// keyring's own unlock prompt, so it runs on a thread of its own, never the window's. Internal to
// the program.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velsor/app/credentials.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::ui {
class AppWindow;
}  // namespace velsor::ui

namespace velsor::program {

// What one ask found, as start-up finds it: where the key is now, what the window says of it,
// and the personal keys read with it (none while it is still withheld).
struct KeysFound {
  platform::KeyPlace place = platform::KeyPlace::locked;
  KeyStatusShown shown;
  app::StartupCredentials credentials;
};

// The personal keys typed in Settings while the keyring withholds the key that the credentials
// file is under, in the order typed (a key, or none where one was removed): the file is neither
// read nor written meanwhile, so they serve the run at once and are written over what the file
// holds once an ask has the key.
using KeysTypedWhileWithheld =
    std::vector<std::pair<provider_wire::ProviderKind, std::optional<std::string>>>;

// Whether an ask can have the key that `place` withholds.
inline bool keyring_withheld(platform::KeyPlace place) {
  return place == platform::KeyPlace::locked || place == platform::KeyPlace::unavailable;
}

// UI thread, unless said otherwise.
class KeyringRetry : public std::enable_shared_from_this<KeyringRetry> {
 public:
  // The ask itself, on the ask's own thread: shares only what it holds by handle.
  using Ask = std::function<KeysFound()>;
  // Hands `fn` to the UI thread; false when the window is gone (then nothing runs).
  using Post = std::function<bool(std::move_only_function<void(ui::AppWindow&)>)>;
  // On the UI thread once the key is had: loads what start-up loads from it.
  using Load = std::function<void(ui::AppWindow&, KeysFound)>;
  // What an ask found, on the UI thread: empty once the key is had (and loaded), else the notice
  // that says why it is still withheld.
  using Answer = std::function<void(ui::AppWindow&, const texts::Notice& still_withheld)>;

  // Starts the ask's thread (the system's, spawn_named); an error when none could be started.
  using Spawn = std::function<Result<JoinHandle, ThreadRefusal>(std::string,
                                                                std::move_only_function<void()>)>;

  // `withheld_notice`, `withheld_place`: what start-up said of the withheld key, and why it is.
  KeyringRetry(Ask ask, Post post, Load load,
               texts::Notice withheld_notice = texts::Notice(texts::NoticeKind::keys_locked),
               platform::KeyPlace withheld_place = platform::KeyPlace::locked,
               Spawn spawn = &spawn_named)
      : ask_(std::move(ask)),
        post_(std::move(post)),
        load_(std::move(load)),
        spawn_(std::move(spawn)),
        withheld_notice_(std::move(withheld_notice)),
        withheld_place_(withheld_place) {}

  // Whether the key is still withheld.
  bool withheld() const { return withheld_; }
  // Why it is withheld, as the last look at the keyring found (start-up's, or the last ask's);
  // only while withheld().
  const texts::Notice& withheld_notice() const { return withheld_notice_; }
  // Why it is withheld (locked, or unavailable: out of reach), as the same look found it.
  platform::KeyPlace withheld_place() const { return withheld_place_; }
  // Asks again, unless an ask runs: a press meanwhile waits for that one. Each `then` runs once
  // the ask is answered. Only while withheld().
  void ask(Answer then);

 private:
  void answered(ui::AppWindow& window, KeysFound found);

  Ask ask_;
  Post post_;
  Load load_;
  Spawn spawn_;
  // Invariant: true until an ask had the key (or found it gone for another reason); it never
  // becomes true again.
  bool withheld_ = true;
  // Replaced by each ask that found the key still withheld.
  texts::Notice withheld_notice_;
  platform::KeyPlace withheld_place_;
  bool asking_ = false;
  std::vector<Answer> waiting_;
};

}  // namespace velsor::program
