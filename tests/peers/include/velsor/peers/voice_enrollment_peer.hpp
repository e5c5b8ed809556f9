#pragma once
// The two voice-cloning services on one local HTTPS peer (127.0.0.1, a test certificate made at
// test time): Qwen's enrollment path and Doubao's get_voice and voice_clone paths. Each path
// answers from its own script, one reply per request in order; an exhausted script answers 404.
// A reply can be a created voice, a slot's status, any status and body, an oversized or slow
// reply, a dropped or stalled connection, and can be held until the test releases it (a request
// that reached the service and waits there, as during an upload).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"

namespace velsor::peers {

class VoiceEnrollmentPeer {
 public:
  static constexpr std::string_view kQwenPath = "/api/v1/services/audio/tts/customization";
  static constexpr std::string_view kDoubaoQueryPath = "/api/v3/tts/get_voice";
  static constexpr std::string_view kDoubaoClonePath = "/api/v3/tts/voice_clone";

  struct Reply {
    HttpAnswer answer;
    bool held = false;  // answered only once the test calls release()
  };

  // 200 with the created Qwen voice in "output".
  static Reply qwen_created(std::string voice_id,
                            std::string target_model = "qwen3.8-livetranslate-flash-realtime",
                            std::string gmt_create = "2026-12-18 10:00:00");
  // 200 with the Qwen voices `voice_ids` in "output"'s "voice_list", newest first.
  static Reply qwen_listed(std::vector<std::string> voice_ids,
                           std::string target_model = "qwen3.8-livetranslate-flash-realtime");
  // 200 with a Doubao slot's status; `model5` adds a "speaker_status" entry of model type 5.
  static Reply doubao_status(int status, std::string speaker_id, bool model5 = true,
                             std::optional<std::uint32_t> available_training_times = 3);
  // Any status and JSON body.
  static Reply json(unsigned status, std::string body);
  // 200 with a valid JSON body of `bytes` bytes.
  static Reply oversized(std::size_t bytes);
  // `reply` after `delay`.
  static Reply slow(Reply reply, std::chrono::milliseconds delay);
  static Reply dropped();
  static Reply stalled();
  static Reply held(Reply reply);

  VoiceEnrollmentPeer();
  ~VoiceEnrollmentPeer();
  VoiceEnrollmentPeer(const VoiceEnrollmentPeer&) = delete;
  VoiceEnrollmentPeer& operator=(const VoiceEnrollmentPeer&) = delete;

  // "https://127.0.0.1:{port}": the one origin that replaces the services' public hosts.
  std::string origin() const;
  // The certificate authority a client must trust to reach the peer.
  const std::string& ca_file() const { return pki_->ca_cert; }

  // Any thread.
  void script(std::string_view path, std::vector<Reply> replies);
  void release();
  // Ends the held request with a dropped connection, as when the client vanished mid-upload.
  void cut_held();
  std::vector<HttpExchange> requests_for(std::string_view path) const;
  bool wait_for_requests(std::string_view path, std::size_t n) const;

 private:
  HttpAnswer answer(const HttpExchange& exchange);

  std::unique_ptr<TestPki> pki_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  int releases_ = 0;
  int cuts_ = 0;
  bool closing_ = false;
  std::map<std::string, std::deque<Reply>, std::less<>> scripts_;
  // Last: it goes first, while the scripts it answers from still exist.
  std::unique_ptr<HttpsPeer> peer_;
};

}  // namespace velsor::peers
