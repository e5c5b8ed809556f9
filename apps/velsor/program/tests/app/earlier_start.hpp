#pragma once
// What an earlier start of the program left on a desktop whose keyring was unlocked: its key in
// the keyring and, saved under it, the sign-in and (when given) a personal Doubao key.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/sign_in_store.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/keyring.hpp"

namespace velsor::program::testing {

// Saves into `settings_dir` for the user key folder `key_dir`, through the keyring of the
// process's session bus. Use under ASSERT_NO_FATAL_FAILURE.
inline void save_as_an_earlier_start(const std::filesystem::path& key_dir,
                                     const std::filesystem::path& settings_dir,
                                     const std::string& refresh_token,
                                     const std::optional<std::string>& doubao_key) {
  auto earlier = std::make_shared<platform::UserDataProtector>(
      key_dir, settings_dir, [key_dir] { return platform::connect_keyring(key_dir); });
  ASSERT_EQ(earlier->status().place, platform::KeyPlace::keyring);
  ASSERT_TRUE(account::SignInStore(settings_dir, earlier).save(refresh_token));
  if (doubao_key) {
    app::Credentials keys;
    keys.doubao = *doubao_key;
    ASSERT_TRUE(app::CredentialsStore(settings_dir, *earlier).save(keys));
  }
}

}  // namespace velsor::program::testing
