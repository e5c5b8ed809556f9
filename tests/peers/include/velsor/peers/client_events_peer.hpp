#pragma once
// The account service's client-event endpoint (POST /v1/client-events) for the HTTPS peer: it
// records each upload (the bearer, the user id and the event ids of the body) and answers it
// from a script, one reply per upload in order; once the script is used up, every upload is
// acknowledged whole.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "velsor/peers/https_peer.hpp"

namespace velsor::peers {

struct ClientEventUpload {
  std::string authorization;
  std::string expected_user_id;
  std::vector<std::string> event_ids;  // in body order
  std::string body;
};

class ClientEventsEndpoint {
 public:
  static constexpr std::string_view kPath = "/v1/client-events";

  struct Reply {
    enum class Kind {
      acknowledge_all,
      acknowledge_first,  // the first `count` events of the upload
      status,             // `status` with an error body
      too_many_ids,       // every event of the upload plus made-up ids: 17 in all
      oversized,          // a valid acknowledgement padded to `count` bytes
      stall,              // never answer
    };
    Kind kind = Kind::acknowledge_all;
    std::size_t count = 0;
    unsigned status = 200;
    bool held = false;  // answered only once the test calls release()
  };
  static Reply acknowledge_all() { return {}; }
  static Reply acknowledge_first(std::size_t n) { return {Reply::Kind::acknowledge_first, n}; }
  static Reply status(unsigned code) { return {Reply::Kind::status, 0, code}; }
  static Reply too_many_ids() { return {Reply::Kind::too_many_ids}; }
  static Reply oversized(std::size_t bytes) { return {Reply::Kind::oversized, bytes}; }
  static Reply stall() { return {Reply::Kind::stall}; }
  static Reply held(Reply reply) {
    reply.held = true;
    return reply;
  }

  // Appends replies to the script. Any thread.
  void script(std::vector<Reply> replies);
  // The peer's answer to one upload (the peer's thread).
  HttpAnswer answer(const HttpExchange& exchange);
  // Every upload so far, in order. Any thread.
  std::vector<ClientEventUpload> uploads() const;
  // Lets the held reply go out (the next one held after this goes out at once). Any thread.
  void release();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  int releases_ = 0;
  std::deque<Reply> script_;
  std::vector<ClientEventUpload> uploads_;
};

}  // namespace velsor::peers
