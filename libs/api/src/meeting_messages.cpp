/*
 * Reads one meeting message from JSON bytes through the shared reader.
 */
#include "velsor/api/meeting_messages.hpp"

namespace velsor::api {

ReadResult<Server> decode_server_message(std::string_view bytes) {
  return json::read<Server>(bytes);
}

}  // namespace velsor::api
