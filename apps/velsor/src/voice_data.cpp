/*
 * Copies the voice fields out of the settings and back, and builds a callback that saves edited
 * voice data through a caller-supplied save function.
 */
#include "velsor/app/voice_data.hpp"

#include <utility>

namespace velsor::app {

voices::VoiceData voice_data(const Settings& settings) {
  voices::VoiceData data;
  data.qwen_region = settings.qwen_region;
  data.qwen_clones = settings.qwen_clones;
  data.doubao_clones = settings.doubao_clones;
  data.voice_creations = settings.voice_creations;
  data.selected_qwen_clone = settings.selected_qwen_clone;
  data.selected_doubao_clone = settings.selected_doubao_clone;
  data.qwen_realtime_clone = settings.qwen_realtime_clone;
  return data;
}

// Must assign the same fields that voice_data reads, or an edit to the one left out would be lost
// on saving. All other settings stay as they are.
void set_voice_data(Settings& settings, const voices::VoiceData& data) {
  settings.qwen_region = data.qwen_region;
  settings.qwen_clones = data.qwen_clones;
  settings.doubao_clones = data.doubao_clones;
  settings.voice_creations = data.voice_creations;
  settings.selected_qwen_clone = data.selected_qwen_clone;
  settings.selected_doubao_clone = data.selected_doubao_clone;
  settings.qwen_realtime_clone = data.qwen_realtime_clone;
}

// The callback holds live by reference, so live must outlive it; save is moved in and owned.
std::function<Result<void>(const voices::VoiceData&)> voice_data_saver(
    Settings& live, std::function<platform::IoResult<void>(const Settings&)> save) {
  return [&live, save = std::move(save)](const voices::VoiceData& data) -> Result<void> {
    // A full copy, so save also receives the settings that are not voice data.
    Settings copy = live;
    set_voice_data(copy, data);
    if (auto saved = save(copy); !saved) return fail(saved.error().message);
    // Invariant: the live settings change only once the copy is on disk.
    live = std::move(copy);
    return {};
  };
}

}  // namespace velsor::app
