#include "velsor/platform/cubeb_api.hpp"

#include <dlfcn.h>
#include <pulse/stream.h>

#include <cstring>

#include "linux/pulse_lists.hpp"

namespace velsor::platform {
namespace {

// The stream library lists every source the server has. A source whose master device is gone
// (on PipeWire a remap source outlives the sink it copies) is listed as unplugged: it carries
// nothing of its own, and a stream opened on it would be linked to some other device. So a cable
// whose render end went is lost on every server, and a capture on its other end ends.
int enumerate_present_devices(cubeb* context, cubeb_device_type type,
                              cubeb_device_collection* collection) {
  const int rv = cubeb_enumerate_devices(context, type, collection);
  if (rv != CUBEB_OK || (type & CUBEB_DEVICE_TYPE_INPUT) == 0) return rv;
  // Without an answer the list stays as the stream library gave it.
  auto orphans = pulse_orphaned_sources();
  if (!orphans || orphans->empty()) return rv;
  for (std::size_t i = 0; i < collection->count; ++i) {
    cubeb_device_info& info = collection->device[i];
    if (info.type == CUBEB_DEVICE_TYPE_INPUT && info.device_id != nullptr &&
        orphans->contains(info.device_id)) {
      info.state = CUBEB_DEVICE_STATE_UNPLUGGED;
    }
  }
  return rv;
}

}  // namespace

const CubebApi& system_cubeb() {
  static const CubebApi api{
      &cubeb_init,
      &cubeb_get_backend_id,
      &enumerate_present_devices,
      &cubeb_device_collection_destroy,
      &cubeb_get_preferred_sample_rate,
      &cubeb_get_min_latency,
      &cubeb_stream_init,
      &cubeb_stream_register_device_changed_callback,
      &cubeb_stream_start,
      &cubeb_stream_stop,
      &cubeb_stream_get_latency,
      &cubeb_stream_get_current_device,
      &cubeb_stream_device_destroy,
      &cubeb_stream_destroy,
      &cubeb_destroy,
  };
  return api;
}

}  // namespace velsor::platform

// Playback streams opened on a named device stay on that device. The stream library connects its
// PulseAudio playback streams without PA_STREAM_DONT_MOVE, so when a device goes the server moves
// each of its streams to the default sink and plays there what it had buffered for the lost one
// (up to a stream's requested latency: translated speech meant for the virtual microphone would
// reach the user's speakers, or the reverse). This definition comes before libpulse's for every
// caller in the process, the stream library included (an executable's own symbols are found
// first), and asks the server not to move such a stream: it ends the stream instead, which the
// stream library reports as an error, and the device watch then acts on it. It lives in this file
// so that every program that opens streams through the stream library carries it. Streams on the
// default device (no name) still follow the default.
extern "C" int pa_stream_connect_playback(pa_stream* stream, const char* device,
                                          const pa_buffer_attr* attributes, pa_stream_flags_t flags,
                                          const pa_cvolume* volume, pa_stream* sync_stream) {
  using Connect = int (*)(pa_stream*,
                          const char*,
                          const pa_buffer_attr*,
                          pa_stream_flags_t,
                          const pa_cvolume*,
                          pa_stream*);
  // libpulse's own, the next definition after this one.
  static const auto real = [] {
    void* found = ::dlvsym(RTLD_NEXT, "pa_stream_connect_playback", "PULSE_0");
    if (found == nullptr) found = ::dlsym(RTLD_NEXT, "pa_stream_connect_playback");
    return reinterpret_cast<Connect>(found);
  }();
  if (real == nullptr) return -PA_ERR_NOTIMPLEMENTED;
  if (device != nullptr) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
  return real(stream, device, attributes, flags, volume, sync_stream);
}
