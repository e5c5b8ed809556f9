#include "velsor/api/client_events.hpp"

namespace velsor::api {

AttemptElapsed AttemptElapsed::since(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms <= 0) return {0};
  // Anything at or past the cap reports the cap; keeping it here also keeps the count in range.
  const auto cap = static_cast<std::int64_t>(kMaxEventElapsedMs);
  return {static_cast<std::uint64_t>(ms < cap ? ms : cap)};
}

std::string encode_client_event_batch(const ClientEventBatch& batch) {
  return json::to_json(batch);
}

ReadResult<Acknowledged> decode_acknowledged(std::string_view body) {
  return decode_reply<Acknowledged>(body);
}

}  // namespace velsor::api
