/*
 * Holds plain function pointers over cubeb's C types, with no state of its own. A context from
 * init lists devices and opens streams; a stream is then started, stopped and destroyed before its
 * context is. The int results are cubeb codes: CUBEB_OK (0) or a negative error.
 */
#pragma once
// libcubeb as a table of functions, so that the audio engine can be driven by a fake in tests.
// Only the calls the engine makes are listed.
#include <cubeb/cubeb.h>

#include <cstdint>

namespace velsor::platform {

// A table filled by position relies on this member order: stream_start and stream_stop share a
// type, so swapping them would still compile.
struct CubebApi {
  int (*init)(cubeb** context, char const* context_name, char const* backend_name);
  char const* (*get_backend_id)(cubeb* context);
  int (*enumerate_devices)(cubeb* context, cubeb_device_type type,
                           cubeb_device_collection* collection);
  // Frees what enumerate_devices put in the collection, so device ids and names must not be read
  // from it afterwards.
  int (*device_collection_destroy)(cubeb* context, cubeb_device_collection* collection);
  int (*get_preferred_sample_rate)(cubeb* context, std::uint32_t* rate);
  int (*get_min_latency)(cubeb* context, cubeb_stream_params* params,
                         std::uint32_t* latency_frames);
  // Null input_params opens an output-only stream, null output_params a capture-only one. user_ptr
  // is handed back to the callbacks, so it must outlive the stream.
  int (*stream_init)(cubeb* context, cubeb_stream** stream, char const* stream_name,
                     cubeb_devid input_device, cubeb_stream_params* input_params,
                     cubeb_devid output_device, cubeb_stream_params* output_params,
                     std::uint32_t latency_frames, cubeb_data_callback data_callback,
                     cubeb_state_callback state_callback, void* user_ptr);
  int (*stream_register_device_changed_callback)(cubeb_stream* stream,
                                                 cubeb_device_changed_callback callback);
  int (*stream_start)(cubeb_stream* stream);
  int (*stream_stop)(cubeb_stream* stream);
  int (*stream_get_latency)(cubeb_stream* stream, std::uint32_t* latency);
  int (*stream_get_current_device)(cubeb_stream* stream, cubeb_device** device);
  // Releases the device that stream_get_current_device returned, through the same stream, hence
  // before stream_destroy.
  int (*stream_device_destroy)(cubeb_stream* stream, cubeb_device* device);
  void (*stream_destroy)(cubeb_stream* stream);
  void (*destroy)(cubeb* context);
};

// The real library.
const CubebApi& system_cubeb();

}  // namespace velsor::platform
