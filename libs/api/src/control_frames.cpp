/*
 * Reads a server frame or a stop status from JSON bytes, handing the shared reader's error back
 * unchanged.
 */
#include "velsor/api/control_frames.hpp"

namespace velsor::api {

ReadResult<ServerFrame> decode_server_frame(std::string_view bytes) {
  return json::read<ServerFrame>(bytes);
}

ReadResult<StopStatus> decode_stop_status(std::string_view bytes) {
  return json::read<StopStatus>(bytes);
}

}  // namespace velsor::api
