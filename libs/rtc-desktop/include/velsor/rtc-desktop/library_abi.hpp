#pragma once
// The C interface of the RTC media library, loaded at run time: the entry points the bridge binds
// by name, the audio block they exchange and the playout callback the library calls back.
// C calling convention, signed 32-bit results, the opaque instance handle first. Shared with the
// stand-in library that the tests load in its place.
#include <cstddef>
#include <cstdint>

namespace velsor::rtc {

// The interface revision the bridge speaks; `velsor_rtc_desktop_abi` must answer it.
inline constexpr std::int32_t kRtcAbiVersion = 5;
// Connection slots: 0 speak, 1 listen, 2..33 venue outputs.
inline constexpr std::uint32_t kRtcSlots = 34;
inline constexpr std::uint32_t kRtcFirstVenueSlot = 2;
// Every block the library delivers: 10 ms at 48 kHz.
inline constexpr std::uint32_t kRtcBlockRate = 48000;
inline constexpr std::uint32_t kRtcBlockFrames = 480;
inline constexpr std::size_t kRtcBlockSamples = 960;
// Device lists hold at most this many entries; each text buffer has this many bytes.
inline constexpr std::uint32_t kRtcMaxDevices = 256;
inline constexpr std::uint32_t kRtcDeviceTextBytes = 256;
// A send carries at most this many mono samples.
inline constexpr std::uint32_t kRtcMaxSendSamples = 480;

extern "C" {

// One block of audio as the library hands it out (1960 bytes, zeroed before each poll). The
// five header words are the library's own and are carried, not interpreted.
struct RtcAudioBlock {
  std::uint64_t header0;
  std::uint64_t header1;
  std::uint32_t header2;
  std::uint32_t header3;
  std::uint32_t header4;
  std::uint32_t sample_rate;               // 48000
  std::uint32_t channels;                  // 1 or 2
  std::uint32_t frames;                    // 480
  std::int16_t samples[kRtcBlockSamples];  // interleaved
};

// Asked for exactly 480 stereo frames: fills them (silence where there is nothing to play) and
// answers the frames taken from playback; -1 for a null pointer or another count. May be called
// on any library thread; never blocks.
using RtcPlayoutCallback = std::int32_t (*)(void* context, std::int16_t* out, std::uint32_t frames);

using RtcAbiFn = std::int32_t (*)();
using RtcCreateFn = std::int32_t (*)(const char16_t* library_path, const char* app_id,
                                     RtcPlayoutCallback playout, void* context, void** out_handle);
using RtcDevicesFn = std::int32_t (*)(void* handle, std::uint32_t kind);
using RtcDeviceFn = std::int32_t (*)(void* handle, std::uint32_t kind, std::uint32_t index,
                                     char* id, std::uint32_t id_bytes, char* name,
                                     std::uint32_t name_bytes);
using RtcSelectFn = std::int32_t (*)(void* handle, std::uint32_t kind, std::uint32_t index);
using RtcIoFn = std::int32_t (*)(void* handle, std::uint32_t record, std::uint32_t play);
using RtcJoinFn = std::int32_t (*)(void* handle, std::uint32_t slot, const char* channel,
                                   const char* token, std::uint32_t uid, std::uint32_t gateway_uid);
using RtcLeaveFn = std::int32_t (*)(void* handle, std::uint32_t slot);
using RtcRenewFn = std::int32_t (*)(void* handle, std::uint32_t slot, const char* token);
using RtcSendFn = std::int32_t (*)(void* handle, std::uint32_t slot, const std::int16_t* samples,
                                   std::uint32_t count, std::uint32_t sample_rate,
                                   std::uint64_t timestamp_ms);
using RtcPollFn = std::int32_t (*)(void* handle, std::uint32_t stream, RtcAudioBlock* out);
// Bound with the others; the bridge never calls it.
using RtcPlayFn = std::int32_t (*)(void* handle, const std::int16_t* samples, std::uint32_t frames);
using RtcTickFn = std::int32_t (*)(void* handle);
using RtcStatusFn = std::int32_t (*)(void* handle, std::uint32_t slot);
using RtcDestroyFn = void (*)(void* handle);

}  // extern "C"

static_assert(sizeof(RtcAudioBlock) == 1960);
static_assert(offsetof(RtcAudioBlock, sample_rate) == 28);
static_assert(offsetof(RtcAudioBlock, channels) == 32);
static_assert(offsetof(RtcAudioBlock, frames) == 36);
static_assert(offsetof(RtcAudioBlock, samples) == 40);

// Export names, in the order they are bound after the version check.
inline constexpr const char* kRtcAbiExport = "velsor_rtc_desktop_abi";
inline constexpr const char* kRtcEntryPointExports[] = {
    "velsor_rtc_desktop_create",
    "velsor_rtc_desktop_devices",
    "velsor_rtc_desktop_device",
    "velsor_rtc_desktop_select",
    "velsor_rtc_desktop_io",
    "velsor_rtc_desktop_join",
    "velsor_rtc_desktop_leave",
    "velsor_rtc_desktop_renew",
    "velsor_rtc_desktop_send",
    "velsor_rtc_desktop_poll",
    "velsor_rtc_desktop_play",
    "velsor_rtc_desktop_tick",
    "velsor_rtc_desktop_status",
    "velsor_rtc_desktop_destroy",
};

}  // namespace velsor::rtc
