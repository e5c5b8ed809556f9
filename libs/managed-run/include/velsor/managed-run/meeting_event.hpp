#pragma once
// The meeting events channel of a managed run: the meeting socket task forwards the service's
// records on it to the run start's ready wait and then to the media loop, and ends it with the
// error that ended the task.
#include <cstddef>
#include <expected>

#include "velsor/api/meeting_messages.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::managed_run {

// Entries of the meeting events channel.
inline constexpr std::size_t kMeetingEventsCapacity = 32;

// One item: a record for the run, or the error that ended the meeting task (always the last).
using MeetingEvent = std::expected<api::Server, providers::EngineError>;
using MeetingEventSender = async::chan::Sender<MeetingEvent>;
using MeetingEventReceiver = async::chan::Receiver<MeetingEvent>;

}  // namespace velsor::managed_run
