/*
 * Reads the replies about creating a run and asking after it, each function fixing the record type
 * for the shared reply rule.
 */
#include "velsor/api/run_replies.hpp"

namespace velsor::api {

ReadResult<Created> decode_created(std::string_view body) {
  return decode_reply<Created>(body);
}

ReadResult<CreationStatus> decode_creation_status(std::string_view body) {
  return decode_reply<CreationStatus>(body);
}

ReadResult<QueryStatus> decode_query_status(std::string_view body) {
  return decode_reply<QueryStatus>(body);
}

}  // namespace velsor::api
