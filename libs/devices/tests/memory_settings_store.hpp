#pragma once
// settings.toml of the audio set-up kept in memory, for tests: it counts its saves and can be
// told to fail them with a file failure of its choosing (a full disk unless told otherwise).
#include <cerrno>
#include <optional>

#include "velsor/devices/audio_setup.hpp"
#include "velsor/platform/io_error.hpp"

namespace velsor::devices::testing {

// The write of settings.toml on a disk that is full, as the file layer reports it.
inline platform::IoError full_disk_save() {
  return platform::io_error_from_errno(ENOSPC, platform::IoOp::write, "/home/u/settings.toml");
}

class MemoryStore final : public audio_setup::SettingsStore {
 public:
  audio_setup::AudioSettings load() override {
    return saved.value_or(audio_setup::AudioSettings{});
  }
  platform::IoResult<void> save(const audio_setup::AudioSettings& settings) override {
    ++saves;
    if (fail_saves) return std::unexpected(failure);
    saved = settings;
    return {};
  }
  std::optional<audio_setup::AudioSettings> saved;
  int saves = 0;
  bool fail_saves = false;
  platform::IoError failure = full_disk_save();
};

}  // namespace velsor::devices::testing
