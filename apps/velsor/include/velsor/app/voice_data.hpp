#pragma once
// The step between the whole settings record and the voice part of it that the voice library
// reads and changes (voices::VoiceData).
#include <functional>

#include "velsor/app/settings.hpp"
#include "velsor/core/result.hpp"
#include "velsor/platform/io_error.hpp"

namespace velsor::app {

voices::VoiceData voice_data(const Settings& settings);
// Writes the voice part back; every other field stays.
void set_voice_data(Settings& settings, const voices::VoiceData& data);

// A saver for the voice library on the live settings `live`: it saves a copy of `live` with the
// changed voice part through `save` and, once saved, makes that copy the live settings. The
// caller holds `live` (and its lock) for as long as it uses the saver. The voice library tells
// its own notice of a failed save; it is handed the log's text of the file's failure.
std::function<Result<void>(const voices::VoiceData&)> voice_data_saver(
    Settings& live, std::function<platform::IoResult<void>(const Settings&)> save);

}  // namespace velsor::app
