#pragma once
// Account-service replies: the one reading rule for every reply body, the service's error body,
// and the two account error texts that the service client raises before any request.
//
// Reading rule: the body is exactly one JSON value, with only JSON white space around it, at most
// 127 levels deep; a record is an object whose keys match exactly in any order; unknown keys are
// skipped (their values must still be well-formed) unless the record refuses them; a declared
// key given twice refuses the reply; a missing key refuses it unless the key is optional (missing
// and null both absent) or has a default (null still refused); values must have their JSON type
// and integers their width; an OpaqueId key is checked as it is read; the first failure ends the
// read and nothing of the reply is kept.
#include <string>
#include <string_view>

#include "velsor/api/control_ids.hpp"

namespace velsor::api {

// The body the service sends with a failed request.
struct ServerError {
  std::string code;
  std::string message;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};

// Reads a whole reply body as T by the account reply rule.
template <class T>
ReadResult<T> decode_reply(std::string_view body) {
  return json::read<T>(body);
}

ReadResult<ServerError> decode_server_error(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::ServerError> {
  using T = velsor::api::ServerError;
  static constexpr std::string_view name = "ServerError";
  static constexpr auto fields =
      std::tuple{required("code", &T::code), required("message", &T::message)};
};
