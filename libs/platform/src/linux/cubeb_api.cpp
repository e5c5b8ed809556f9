#include "velsor/platform/cubeb_api.hpp"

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
