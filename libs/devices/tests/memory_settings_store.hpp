#pragma once
// settings.toml of the audio set-up kept in memory, for tests: it counts its saves and can be
// told to fail them.
#include <optional>

#include "velsor/devices/audio_setup.hpp"

namespace velsor::devices::testing {

class MemoryStore final : public audio_setup::SettingsStore {
 public:
  audio_setup::AudioSettings load() override {
    return saved.value_or(audio_setup::AudioSettings{});
  }
  Result<void> save(const audio_setup::AudioSettings& settings) override {
    ++saves;
    if (fail_saves) return fail("disk full");
    saved = settings;
    return {};
  }
  std::optional<audio_setup::AudioSettings> saved;
  int saves = 0;
  bool fail_saves = false;
};

}  // namespace velsor::devices::testing
