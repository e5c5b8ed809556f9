/*
 * Plays a voice enrollment service over HTTPS on loopback, answering from a queue of replies for
 * each path. Tests build replies with the static functions and queue them with script; the HTTPS
 * server then calls answer for each request, which uses up one reply. A held reply blocks its
 * request until release, cut_held or the destructor lets it go. mutex_ guards the queues, the two
 * counters and the closing flag, and released_cv_ wakes the blocked requests.
 */
#include "velsor/peers/voice_enrollment_peer.hpp"

#include <utility>

namespace velsor::peers {

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::qwen_created(std::string voice_id,
                                                             std::string target_model,
                                                             std::string gmt_create) {
  // The arguments go into the JSON unescaped, here and in the builders below, so they must not
  // contain quotes or backslashes.
  return {HttpAnswer::json(200,
                           R"({"request_id":"r-1","output":{"voice":")" + voice_id +
                               R"(","target_model":")" + target_model + R"(","gmt_create":")" +
                               gmt_create + R"("}})")};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::qwen_listed(std::vector<std::string> voice_ids,
                                                            std::string target_model) {
  // An empty voice_ids leaves this empty and yields a valid "voice_list":[].
  std::string entries;
  for (const auto& id : voice_ids) {
    if (!entries.empty()) entries += ',';
    entries += R"({"voice":")" + id + R"(","target_model":")" + target_model +
               R"(","gmt_create":"2026-12-18 10:00:00"})";
  }
  return {
      HttpAnswer::json(200, R"({"request_id":"r-2","output":{"voice_list":[)" + entries + "]}}")};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::doubao_status(
    int status, std::string speaker_id, bool model5,
    std::optional<std::uint32_t> available_training_times) {
  std::string body = R"({"code":20000000,"status":)" + std::to_string(status);
  if (!speaker_id.empty()) body += R"(,"speaker_id":")" + speaker_id + '"';
  if (model5) body += R"(,"speaker_status":[{"model_type":4},{"model_type":5,"demo_audio":"d"}])";
  // Tests for presence, not for zero: a count of 0 is written out, while nullopt leaves the field
  // away.
  if (available_training_times) {
    body += R"(,"available_training_times":)" + std::to_string(*available_training_times);
  }
  body += R"(,"create_time":1766052000000})";
  return {HttpAnswer::json(200, std::move(body))};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::json(unsigned status, std::string body) {
  return {HttpAnswer::json(status, std::move(body))};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::oversized(std::size_t bytes) {
  const std::string head = R"({"code":0,"pad":")";
  const std::string tail = R"("})";
  // The fixed parts take 17 and 2 bytes, so 100 bytes asks for 81 of padding. A request for 19 or
  // fewer gives the bare 19-byte body, as the comparison keeps the unsigned subtraction from
  // wrapping.
  const std::size_t pad = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return {HttpAnswer::json(200, head + std::string(pad, 'a') + tail)};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::slow(Reply reply, std::chrono::milliseconds delay) {
  reply.answer.delay = delay;
  return reply;
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::dropped() {
  return {HttpAnswer::dropped()};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::stalled() {
  return {HttpAnswer::stalled()};
}

VoiceEnrollmentPeer::Reply VoiceEnrollmentPeer::held(Reply reply) {
  reply.held = true;
  return reply;
}

VoiceEnrollmentPeer::VoiceEnrollmentPeer()
    : pki_(make_test_pki({}, {"127.0.0.1"})),
      peer_(std::make_unique<HttpsPeer>(pki_->server_cert, pki_->server_key,
                                        [this](const HttpExchange& e) { return answer(e); })) {}

// Held requests are woken before the server is torn down, as they would otherwise stay blocked in
// answer. The server goes while the mutex, queues and counters still exist, because its handler
// uses them through this.
VoiceEnrollmentPeer::~VoiceEnrollmentPeer() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  released_cv_.notify_all();
  peer_.reset();
}

std::string VoiceEnrollmentPeer::origin() const {
  return "https://127.0.0.1:" + std::to_string(peer_->port());
}

void VoiceEnrollmentPeer::script(std::string_view path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[std::string(path)];
  // Appends, so repeated calls for one path extend its queue.
  for (auto& r : replies) queue.push_back(std::move(r));
}

void VoiceEnrollmentPeer::release() {
  {
    std::lock_guard lock(mutex_);
    // Counted, not just signalled: a release made before the held request arrives is kept and lets
    // that request through at once. Each release frees one request.
    ++releases_;
  }
  released_cv_.notify_all();
}

void VoiceEnrollmentPeer::cut_held() {
  {
    std::lock_guard lock(mutex_);
    ++cuts_;
  }
  released_cv_.notify_all();
}

std::vector<HttpExchange> VoiceEnrollmentPeer::requests_for(std::string_view path) const {
  return peer_->requests_for(path);
}

bool VoiceEnrollmentPeer::wait_for_requests(std::string_view path, std::size_t n) const {
  return peer_->wait_for_requests(path, n);
}

HttpAnswer VoiceEnrollmentPeer::answer(const HttpExchange& exchange) {
  std::unique_lock lock(mutex_);
  auto it = scripts_.find(exchange.path());
  if (it == scripts_.end() || it->second.empty()) return HttpAnswer::json(404, "{}");
  // The reply leaves the queue before any waiting, so a later request on the same path gets the
  // next one.
  Reply reply = std::move(it->second.front());
  it->second.pop_front();
  if (reply.held) {
    // Waiting gives up the mutex, so other requests, script and release go on meanwhile. Closing
    // is looked at first, then cuts, then releases: with one of each pending, the first request to
    // wake is cut and the next is answered.
    released_cv_.wait(lock, [this] { return releases_ > 0 || cuts_ > 0 || closing_; });
    // A held request whose peer goes, or that is cut, never gets its answer.
    if (closing_) return HttpAnswer::dropped();
    if (cuts_ > 0) {
      --cuts_;
      return HttpAnswer::dropped();
    }
    --releases_;
  }
  return std::move(reply.answer);
}

}  // namespace velsor::peers
