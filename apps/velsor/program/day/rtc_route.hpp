#pragma once
// The managed service's RTC route as a later run of the day stages it: the RTC media library
// (the stand-in, loaded by path as the program loads the real one) named by an installation file
// that turns the meeting transport on, and the translation node the program's managed meeting
// runs are sent to. The node serves each run as a node does when all goes well: it answers the
// creation, grants the lease on the control channel and renews it while the run lives, makes
// the meeting channel active and echoes its heartbeats, and confirms that either channel may be
// opened again after a cut (a control channel is bound anew, a meeting channel resumed at
// once). The program reads its installation once per process, so only a
// run in a process of its own (a later run) can stage it.
//
// Threads: made, asked and destroyed on the day's thread; the node serves on a thread of its own,
// which the destructor ends.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../../../libs/managed-run/tests/run_node_script.hpp"
#include "velsor/peers/node_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/start/direction_start.hpp"

namespace velsor::program::day {

// What the installation names: the library in place, a library that is not there, or a file in
// its place that is no library.
enum class RtcStaging { none, installed, library_missing, library_broken };

class RtcRoute {
 public:
  // Writes the installation and points the program at it (VELSOR_RTC_DESKTOP_CONFIG), and starts
  // the node, with a certificate of `pki`'s for 127.0.0.1.
  RtcRoute(RtcStaging staging, const peers::TestPki& pki);
  ~RtcRoute();
  RtcRoute(const RtcRoute&) = delete;
  RtcRoute& operator=(const RtcRoute&) = delete;

  // Where the program's managed meeting runs find their node.
  start::ManagedNodeRedirect node_redirect() const;

  // The runs the node was asked to create so far.
  std::size_t runs_created() const;
  // The library's sends of audible sound on `slot` so far (a send's record ends with its first
  // sample; a silent block starts with 0).
  std::size_t audible_sends(std::uint32_t slot) const;
  // The library's slots the program has joined and not left, as the library's calls say.
  std::vector<std::uint32_t> joined_slots() const;
  // Translated speech coming back over the library on `slot` (0: what the person's audience
  // hears, 1: what the person hears): 16-bit mono PCM at the library's 48 kHz, handed to the
  // library's stream of the slot a block every 10 ms, as it arrives from the room (the last
  // block filled with silence), after what is still on its way.
  void speech_back(std::uint32_t slot, std::string_view pcm);
  // The far end of the room leaves: the node closes each meeting channel it serves, as a room
  // whose other side has gone.
  void far_end_leaves();
  // The node ends every run it serves with `code` (an error record on each meeting channel),
  // as it does when the account's balance has run out (INSUFFICIENT_BALANCE).
  void node_error(std::string_view code);
  // The network to the node is gone for `length`: every channel it serves is cut at once, and
  // until then each request and upgrade that reaches it is dropped unanswered.
  void away(std::chrono::steady_clock::duration length);

 private:
  bool is_away() const;
  // The node's side of each control channel (its lease granted, then renewed while it lives)
  // and of each meeting channel (made active, or resumed, and its heartbeats echoed), in the
  // order the program opens them.
  void serve_controls(std::stop_token stop);
  void serve_meetings(std::stop_token stop);
  // Hands the speech on its way to the library, a block of each slot every 10 ms.
  void feed_speech(std::stop_token stop);

  const peers::TestPki& pki_;
  std::unique_ptr<peers::RtcStandIn> library_;
  managed_run::testing::RunNodeScript script_;
  peers::NodePeer node_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<peers::NodeSocket>> meetings_;  // under mutex_
  std::chrono::steady_clock::time_point away_until_;          // under mutex_
  std::array<std::deque<rtc::RtcAudioBlock>, 2> speech_;      // by slot; under mutex_
  std::jthread controls_;
  std::jthread meetings_served_;
  std::jthread speech_fed_;
};

}  // namespace velsor::program::day
