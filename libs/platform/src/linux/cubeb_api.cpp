#include "velsor/platform/cubeb_api.hpp"

namespace velsor::platform {

const CubebApi& system_cubeb() {
  static const CubebApi api{
      &cubeb_init,
      &cubeb_get_backend_id,
      &cubeb_enumerate_devices,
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
