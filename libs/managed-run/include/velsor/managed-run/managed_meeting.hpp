#pragma once
// One direction of a managed meeting as the engine drives it: a provider object that owns no
// connection of its own. Its connect settles the meeting's node on the start slot, reads whether
// that route can carry an RTC run (the node probe's verdict on the slot), builds the RTC
// transport or the node's WebSocket proxy transport accordingly, installs it and from then on
// forwards every operation to it.
//
// The direction holds one hold on the meeting's start slot from its start until it stops; the
// hold is given back once, by request_stop or by the object's end. A reconnect onto a new RTC run
// runs on a new hold in place of the old one, whose run gave it back as it ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/account/client_event_context.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/result.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/rtc_meeting.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::managed_run {

// A direction's hold on a meeting start slot and the released mark of that hold.
struct MeetingHold {
  std::shared_ptr<account::StartSlot> slot;
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
};

// The transport a direction runs on once its node is known, on `hold`; a failure is returned
// unchanged.
using TransportBuilder =
    std::function<Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>(
        const MeetingHold& hold)>;

struct ManagedMeetingSetup {
  explicit ManagedMeetingSetup(account::AccountService service) : account(std::move(service)) {}

  account::AccountService account;
  // The meeting's start slot and the released mark of this direction's hold on it.
  std::shared_ptr<account::StartSlot> slot;
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  Direction direction = Direction::Speak;
  // The start attempt's client events; none when the start records none.
  account::client_events::SharedContext client_events;
  // Empty: choose_meeting_node over the slot.
  NodeChooser choose_node;
  // Called on the engine runtime within connect, after the node step, and within a reconnect
  // once the RTC run the direction was on is over.
  TransportBuilder build_rtc;
  TransportBuilder build_websocket;
  // A new hold of this direction on the meeting's slot (the slot the other direction holds, or a
  // new one), for the new run of a reconnect. Engine runtime.
  std::function<Result<MeetingHold, providers::EngineError>()> take_hold;
};

class ManagedMeeting final : public providers::TranslationProvider {
 public:
  explicit ManagedMeeting(ManagedMeetingSetup setup);
  // Stops the installed transport and gives the direction's hold back unless request_stop did.
  ~ManagedMeeting() override;
  ManagedMeeting(const ManagedMeeting&) = delete;
  ManagedMeeting& operator=(const ManagedMeeting&) = delete;

  // Engine runtime. The node step, the transport choice and the installed transport's connect;
  // "翻译会话已关闭或启动" after a stop, during another connect or once a transport is installed.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  // Engine runtime. The installed transport's reconnect; once the RTC run it was on is over, a
  // new hold, the node step again and a new transport on it, connected (the old run's stop stays
  // its own). A failure of that while the network is still gone is a lost connection.
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;
  // Any thread. "翻译尚未启动" before a transport is installed (the block is dropped).
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override;
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override;
  // The transport's answer; true while none is installed.
  bool flush_input_on_connect() const override;
  // Any thread. The installed transport's answer (an RTC transport's: true once its run is
  // over); true before one is installed.
  bool restores_by_reconnecting() const override;
  // Any thread. Marks the meeting closed, stops the installed transport and gives the
  // direction's hold back (once, however often it is called).
  void request_stop() override;

 private:
  async::Task<providers::SetupResult> connect_steps(providers::SessionRequest request,
                                                    providers::EventSender events);
  async::Task<providers::SetupResult> renew_steps(providers::SessionRequest request,
                                                  providers::EventSender events);
  // The node step on `hold` and the transport it settles on, installed in place of any other.
  async::Task<Result<std::shared_ptr<providers::TranslationProvider>, providers::EngineError>>
  install_on(MeetingHold hold);
  std::shared_ptr<providers::TranslationProvider> installed() const;
  MeetingHold held() const;

  ManagedMeetingSetup setup_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;
  // Under mutex_: the transport connect installed, replaced only by a reconnect once the RTC
  // run it was on is over; whether it is an RTC transport; the hold it runs on.
  std::shared_ptr<providers::TranslationProvider> transport_;
  bool rtc_ = false;
  MeetingHold hold_;
  // Claimed by a connect; given up again by one that failed before installing a transport.
  std::atomic<bool> connecting_{false};
};

// The direction list of a meeting direction's start: 1 or 2 scopes, one of them for `direction`,
// no direction twice; "RTC_DIRECTION_SCOPE" otherwise. Pure.
Result<void, providers::EngineError> check_direction_scopes(
    const std::vector<DirectionScope>& scopes, std::uint8_t direction);

}  // namespace velsor::managed_run
