/*
 * Turns run requests, queries and control messages into JSON text. Each function passes its
 * argument straight to the shared writer and checks nothing itself, so the values must be valid
 * before the call. No state is kept between calls.
 */
#include "velsor/api/run_requests.hpp"

namespace velsor::api {

std::string encode_create_request(const CreateRequest& request) {
  return json::to_json(request);
}

std::string encode_creation_query(const CreationQuery& query) {
  return json::to_json(query);
}

std::string encode_stop_request(const StopRequest& request) {
  return json::to_json(request);
}

std::string encode_status_query(const StatusQuery& query) {
  return json::to_json(query);
}

std::string encode_control_attach(const ControlAttach& attach) {
  return json::to_json(attach);
}

std::string encode_control_operation(const ControlOperationRequest& request) {
  return json::to_json(request);
}

std::string encode_resume_query(const ResumeQuery& query) {
  return json::to_json(query);
}

std::string encode_client_message(const ClientMessage& message) {
  return json::to_json(message);
}

}  // namespace velsor::api
