/*
 * Plays the server end of client event uploads, answering each from a queue of scripted replies.
 * `answer` pulls the user and event ids out of the body, records the upload, takes the next reply
 * and builds the response from its kind. The uploads, the script and the release count share one
 * mutex, because `script`, `release` and `uploads` may be called from another thread while an
 * answer is being made.
 */
#include "velsor/peers/client_events_peer.hpp"

#include <string_view>

namespace velsor::peers {

namespace {

// The text values of every `"key":"value"` member in `body`, in order. The client writes its
// bodies compactly, and the values read here (ids) hold no quotes.
std::vector<std::string> string_members(std::string_view body, std::string_view key) {
  std::vector<std::string> out;
  // The quotes are part of the marker, so `event_id` matches neither `"event_ids"` nor the tail of
  // a longer key.
  const std::string marker = "\"" + std::string(key) + "\":\"";
  for (std::size_t at = body.find(marker); at != std::string_view::npos;
       at = body.find(marker, at)) {
    at += marker.size();
    const std::size_t end = body.find('"', at);
    if (end == std::string_view::npos) break;
    out.emplace_back(body.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string acknowledgement(const std::vector<std::string>& ids) {
  std::string body = R"({"event_ids":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) body += ',';
    body += '"' + ids[i] + '"';
  }
  return body + "]}";
}

}  // namespace

void ClientEventsEndpoint::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& r : replies) script_.push_back(r);
}

void ClientEventsEndpoint::release() {
  {
    // Releases are counted, so one that comes before its held answer is not lost, and each lets
    // exactly one held answer go.
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  released_cv_.notify_all();
}

std::vector<ClientEventUpload> ClientEventsEndpoint::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

HttpAnswer ClientEventsEndpoint::answer(const HttpExchange& exchange) {
  ClientEventUpload upload;
  upload.authorization = exchange.header("authorization").value_or("");
  auto users = string_members(exchange.body, "expected_user_id");
  if (!users.empty()) upload.expected_user_id = users.front();
  upload.event_ids = string_members(exchange.body, "event_id");
  upload.body = exchange.body;
  Reply reply;
  {
    std::unique_lock lock(mutex_);
    // Recorded before any hold, so the upload is visible through `uploads` while its answer is
    // still waiting.
    uploads_.push_back(upload);
    // Once the script is used up, a default-constructed `Reply` decides the answer.
    if (!script_.empty()) {
      reply = script_.front();
      script_.pop_front();
    }
    if (reply.held) {
      released_cv_.wait(lock, [this] { return releases_ > 0; });
      --releases_;
    }
  }
  const auto& ids = upload.event_ids;
  switch (reply.kind) {
    case Reply::Kind::acknowledge_all:
      return HttpAnswer::json(200, acknowledgement(ids));
    case Reply::Kind::acknowledge_first: {
      const std::size_t n = reply.count < ids.size() ? reply.count : ids.size();
      return HttpAnswer::json(
          200, acknowledgement(std::vector<std::string>(ids.begin(), ids.begin() + n)));
    }
    case Reply::Kind::status:
      return HttpAnswer::json(reply.status, R"({"code":"REFUSED","message":"scripted"})");
    case Reply::Kind::too_many_ids: {
      std::vector<std::string> listed = ids;
      // Pads the list to 17 ids: 3 uploaded ids gain `extra-0` to `extra-13`. A list of 17 or more
      // stays as it is.
      for (std::size_t i = 0; listed.size() < 17; ++i)
        listed.push_back("extra-" + std::to_string(i));
      return HttpAnswer::json(200, acknowledgement(listed));
    }
    case Reply::Kind::oversized: {
      std::string body = acknowledgement(ids);
      // Spaces after the closing brace leave the JSON valid while the body grows to `count` bytes.
      if (body.size() < reply.count) body.append(reply.count - body.size(), ' ');
      return HttpAnswer::json(200, std::move(body));
    }
    case Reply::Kind::stall:
      return HttpAnswer::stalled();
  }
  return HttpAnswer::json(500, "{}");
}

}  // namespace velsor::peers
