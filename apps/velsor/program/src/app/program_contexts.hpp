#pragma once
// Each feature folder's context, made from the program's shared state: the only place that
// hands a folder the parts of `Program` it uses. The contexts hold references into `Program`,
// which outlives every controller and timer. UI thread, at start-up (tests make them on their
// own programs).
#include "account/account_context.hpp"
#include "app/program_state.hpp"
#include "devices/devices_context.hpp"
#include "history/history_controllers.hpp"
#include "interface/interface_context.hpp"
#include "meeting/meeting_context.hpp"
#include "venue/venue_context.hpp"
#include "voices/voices_context.hpp"

namespace velsor::program {

HistoryContext history_context(Program& p);
InterfaceContext interface_context(const Program& p);
MeetingDirections meeting_directions(Program& p);
MeetingContext meeting_context(Program& p);
AccountContext account_context(Program& p);
VenueContext venue_context(Program& p);
VoicesContext voices_context(Program& p);
DevicesContext devices_context(Program& p);

}  // namespace velsor::program
