/*
 * Reads the account profile and the update notice by the account reply rule.
 */
#include "velsor/api/profile.hpp"

namespace velsor::api {

ReadResult<Profile> decode_profile(std::string_view body) {
  return decode_reply<Profile>(body);
}

// A body of null is a successful read that holds no notice.
ReadResult<std::optional<Notice>> decode_update_notice(std::string_view body) {
  return decode_reply<std::optional<Notice>>(body);
}

}  // namespace velsor::api
