// What a picker's choice does: the device picker in both forms, the voice picker, the language
// picker in its three modes and the service picker, each a table of window states.

#include <gtest/gtest.h>

#include "velsor/ui/picker_rules.hpp"
#include "velsor/ui/voice_rules.hpp"

using velsor::ui::PickerRules;
using velsor::ui::VoiceRules;

// Feeds tables of row indexes and window states to the static functions of PickerRules and
// compares the choice each returns with the one expected. Each picker has its own function, from
// device and voice to language and service, and the last test follows a highlighted row through
// insertions and removals. The functions get values and no window, so a case stands on its own and
// the order of cases does not matter. Refusal is an ordinary result with its own enumerator for
// each picker, tested next to the accepted choices.
TEST(PickerRules, DeviceChoiceByFormKindAndRunState) {
  using S = PickerRules::DeviceState;
  // Three rows unless the case says otherwise.
  const S mic{.rows = 3, .anchored = true, .kind = 1, .input = true};
  // Fields left out of the braces take the defaults of DeviceState. The cases rely on those
  // defaults meaning idle and not the venue, and switch on just the flag under test.
  const S speaker{.rows = 3, .anchored = true, .kind = 4, .output_row = true};
  const S incoming{.rows = 3, .anchored = true, .kind = 5};
  // Two rows with the cable first: index 0 gives MeetingBusSource and index 1 HeadphoneCapture.
  // With bus_row_first off and one row, index 0 is already the headphones, so the same index
  // changes meaning with this flag.
  const S meeting_speaker{.rows = 2, .anchored = true, .kind = 6, .bus_row_first = true};
  struct Case {
    const char* what;
    int index;
    S state;
    PickerRules::DeviceChoice choice;
  };
  // Takes the state by value, so the edit lands in a copy and the const base states stay as
  // declared for the other cases.
  auto with = [](S s, auto change) {
    change(s);
    return s;
  };
  for (const Case& c : {
           // Valid indexes run from 0 to rows - 1: with three rows 2 is accepted, while -1 and 3
           // are refused. With no rows even 0 is refused.
           Case{"microphone row", 2, mic, PickerRules::Microphone},
           Case{"speaker row", 0, speaker, PickerRules::Output},
           Case{"incoming audio row", 1, incoming, PickerRules::Source},
           Case{"index below the rows", -1, mic, PickerRules::DeviceRefused},
           Case{"index past the rows", 3, mic, PickerRules::DeviceRefused},
           Case{"no rows at all",
                0,
                with(mic, [](S& s) { s.rows = 0; }),
                PickerRules::DeviceRefused},
           // A running meeting keeps its microphone choice open, not its routing.
           Case{"microphone while translating",
                0,
                with(mic, [](S& s) { s.translating = true; }),
                PickerRules::Microphone},
           Case{"incoming audio while translating",
                0,
                with(incoming, [](S& s) { s.translating = true; }),
                PickerRules::DeviceRefused},
           Case{"incoming audio while audio is prepared",
                0,
                with(incoming, [](S& s) { s.audio_preparing = true; }),
                PickerRules::DeviceRefused},
           Case{"meeting speaker while the venue runs",
                1,
                with(meeting_speaker, [](S& s) { s.venue_running = true; }),
                PickerRules::DeviceRefused},
           Case{"Hi-Fi Cable row", 0, meeting_speaker, PickerRules::MeetingBusSource},
           Case{
               "headphones row under the cable", 1, meeting_speaker, PickerRules::HeadphoneCapture},
           Case{"headphones row alone",
                0,
                with(meeting_speaker, [](S& s) { s.rows = 1, s.bus_row_first = false; }),
                PickerRules::HeadphoneCapture},
           // The settings sheet has no meeting-speaker form: kind 6 falls through to the source.
           Case{"sheet with a stale kind",
                0,
                with(meeting_speaker, [](S& s) { s.anchored = false; }),
                PickerRules::Source},
           Case{"sheet ignores the run guard of kind 5",
                0,
                with(incoming, [](S& s) { s.anchored = false, s.translating = true; }),
                PickerRules::Source},
           Case{"venue capture",
                1,
                with(mic, [](S& s) { s.venue = true; }),
                PickerRules::VenueCapture},
           Case{"venue speaker",
                1,
                with(speaker, [](S& s) { s.venue = true; }),
                PickerRules::VenueSpeaker},
           Case{"venue while it runs",
                1,
                with(mic, [](S& s) { s.venue = true, s.venue_running = true; }),
                PickerRules::DeviceRefused},
           // An additional venue output's fields, refused while anything runs.
           Case{"an output's speaker",
                2,
                with(speaker, [](S& s) { s.kind = 7, s.venue = true; }),
                PickerRules::VenueOutputSpeaker},
           Case{"an output's language",
                0,
                with(speaker, [](S& s) { s.kind = 8, s.venue = true; }),
                PickerRules::VenueOutputLanguage},
           Case{"an output's speaker while the venue runs",
                0,
                with(speaker, [](S& s) { s.kind = 7, s.venue = true, s.venue_running = true; }),
                PickerRules::DeviceRefused},
           Case{"an output's language past its rows",
                3,
                with(speaker, [](S& s) { s.kind = 8, s.venue = true; }),
                PickerRules::DeviceRefused},
       }) {
    // All cases share one assertion, so the name in the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    // Each refused case departs from an accepted state in one respect, a bad index or a run flag,
    // so a failure points to a single rule. Keep to that when adding cases.
    EXPECT_EQ(PickerRules::device(c.index, c.state), c.choice);
  }
}

TEST(PickerRules, VoiceChoiceByListAndRunState) {
  struct Case {
    int index;
    int rows;
    // A plain int, which the VoiceRules constants convert to without a cast.
    int list;
    // The two run flags guard different lists: translating refuses the Doubao and Qwen rows, saved
    // voices included, while venue_running refuses the venue targets.
    bool translating;
    bool venue_running;
    PickerRules::VoiceChoice choice;
  };
  for (const Case& c : {
           // The row count includes the saved voices. In the Qwen list index 6 is still a fixed
           // row and 7 the first saved one; in the Doubao list index 3 is a saved voice when there
           // are 4 rows and out of range when there are 3.
           Case{1, 3, VoiceRules::DoubaoOptions, false, false, PickerRules::DoubaoOption},
           Case{6, 7, VoiceRules::QwenModes, false, false, PickerRules::QwenMode},
           // Saved voices follow the fixed rows and are chosen by their id.
           Case{7, 9, VoiceRules::QwenModes, false, false, PickerRules::SavedVoice},
           Case{8, 9, VoiceRules::QwenModes, false, false, PickerRules::SavedVoice},
           Case{3, 4, VoiceRules::DoubaoOptions, false, false, PickerRules::SavedVoice},
           Case{7, 9, VoiceRules::QwenModes, true, false, PickerRules::VoiceRefused},
           Case{0, 2, VoiceRules::VenueTargets, false, false, PickerRules::VenueTarget},
           // A meeting run keeps its voice; the venue's choice is its own run's business.
           Case{1, 3, VoiceRules::DoubaoOptions, true, false, PickerRules::VoiceRefused},
           Case{1, 7, VoiceRules::QwenModes, true, false, PickerRules::VoiceRefused},
           Case{0, 2, VoiceRules::VenueTargets, true, false, PickerRules::VenueTarget},
           Case{0, 2, VoiceRules::VenueTargets, false, true, PickerRules::VoiceRefused},
           Case{3, 3, VoiceRules::DoubaoOptions, false, false, PickerRules::VoiceRefused},
           Case{-1, 3, VoiceRules::DoubaoOptions, false, false, PickerRules::VoiceRefused},
           Case{0, 1, VoiceRules::ServiceDefault, false, false, PickerRules::VoiceRefused},
       }) {
    SCOPED_TRACE(testing::Message() << c.index << " of " << c.rows << " in list " << c.list);
    // Three ints and then two bools: swapped arguments would still compile, so keep them in the
    // order of the struct.
    EXPECT_EQ(PickerRules::voice(c.index, c.rows, c.list, c.translating, c.venue_running),
              c.choice);
  }
}

TEST(PickerRules, LanguageChoiceByMode) {
  using S = PickerRules::LanguageState;
  // The last valid row is 78, so 79 is refused. A side_value of -1 refuses a row that is otherwise
  // in range.
  const S meeting{.rows = 79, .side_value = 4, .list_mode = true};
  // Here side_value is weighed against direction: 1 against 0 gives Direction, while 0 against 0
  // gives DirectionKept, which is neither a change nor a refusal.
  const S pair{.rows = 2, .side_value = 1, .direction = 0};
  // Sets no side_value, because a venue row is accepted without one. Index 4 is the last of the
  // five.
  const S venue{.rows = 5, .venue = true};
  // Both flags are needed: with route set but route_lists off, the same row 9 is refused.
  const S route{.rows = 10, .route = true, .route_lists = true};
  auto with = [](S s, auto change) {
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    int index;
    S state;
    PickerRules::LanguageChoice choice;
  };
  for (const Case& c : {
           Case{"meeting list row", 40, meeting, PickerRules::MeetingLanguage},
           Case{"meeting row not offered on this side",
                40,
                with(meeting, [](S& s) { s.side_value = -1; }),
                PickerRules::LanguageRefused},
           Case{"meeting row while translating",
                40,
                with(meeting, [](S& s) { s.translating = true; }),
                PickerRules::LanguageRefused},
           Case{"meeting row past the list", 79, meeting, PickerRules::LanguageRefused},
           Case{"pair flips the direction", 1, pair, PickerRules::Direction},
           Case{"pair already in force",
                0,
                with(pair, [](S& s) { s.side_value = 0; }),
                PickerRules::DirectionKept},
           Case{"venue row", 4, venue, PickerRules::VenueLanguage},
           Case{"venue row while the venue runs",
                4,
                with(venue, [](S& s) { s.venue_running = true; }),
                PickerRules::LanguageRefused},
           // The venue's own run is what guards it, not a meeting's.
           Case{"venue row while a meeting runs",
                4,
                with(venue, [](S& s) { s.translating = true; }),
                PickerRules::VenueLanguage},
           Case{"route slot row", 9, route, PickerRules::RouteLanguage},
           Case{"route row without route lists",
                9,
                with(route, [](S& s) { s.route_lists = false; }),
                PickerRules::LanguageRefused},
           Case{"route row while translating",
                9,
                with(route, [](S& s) { s.translating = true; }),
                PickerRules::LanguageRefused},
           Case{"route row below the list", -1, route, PickerRules::LanguageRefused},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PickerRules::language(c.index, c.state), c.choice);
  }
}

// The accepted cases come first; each refused one then breaks a single condition: availability, no
// run in progress, sign-in or the index range.
TEST(PickerRules, ServiceChoiceNeedsAnAvailableServiceIdleAndSignedIn) {
  struct Case {
    // No row count goes with it: the range is fixed in the rule, with 3 accepted and 4 refused.
    int index;
    bool available;
    // Decides between MeetingService and VenueService for the same kind of row.
    bool for_venue;
    bool translating;
    bool venue_running;
    bool signed_in;
    PickerRules::ServiceChoice choice;
  };
  for (const Case& c : {
           Case{3, true, false, false, false, true, PickerRules::MeetingService},
           Case{0, true, true, false, false, true, PickerRules::VenueService},
           Case{1, false, false, false, false, true, PickerRules::ServiceRefused},
           Case{3, true, false, true, false, true, PickerRules::ServiceRefused},
           Case{3, true, true, false, true, true, PickerRules::ServiceRefused},
           Case{3, true, false, false, false, false, PickerRules::ServiceRefused},
           Case{4, true, false, false, false, true, PickerRules::ServiceRefused},
           Case{-1, true, false, false, false, true, PickerRules::ServiceRefused},
       }) {
    SCOPED_TRACE(c.index);
    // Five bools in a row convert silently if swapped, so their order must follow the declaration
    // of service.
    EXPECT_EQ(PickerRules::service(
                  c.index, c.available, c.for_venue, c.translating, c.venue_running, c.signed_in),
              c.choice);
  }
}

// The keyboard's row of an open list stays on its entry while rows come and go around it.
TEST(PickerRules, HighlightStaysOnItsEntryWhileRowsComeAndGo) {
  struct Case {
    const char* what;
    bool inserted;
    // Both first and last are inclusive, so 1 to 2 means two rows. The count is the number of rows
    // after the change: when row 3 leaves a list of four, it is 3.
    int row, first, last, count;
    // When every row has left, the expected result is 0, an index that names no row of the empty
    // list.
    int after;
  };
  for (const Case& c : {
           // An insertion at or above the row moves it down by last - first + 1: row 3 with rows 1
           // to 2 inserted becomes 5, and an insertion at 3 itself makes it 4. A removal above
           // works the other way: row 4 without rows 0 to 1 becomes 2. If the row itself leaves,
           // the result is first, held to count - 1, so removing row 3 as the last of four gives
           // 2.
           Case{"one comes in above", true, 3, 3, 3, 5, 4},
           Case{"two come in above", true, 3, 1, 2, 6, 5},
           Case{"one comes in below", true, 3, 4, 4, 5, 3},
           Case{"one leaves above", false, 3, 2, 2, 3, 2},
           Case{"two leave above", false, 4, 0, 1, 3, 2},
           Case{"one leaves below", false, 2, 3, 3, 3, 2},
           Case{"its own leaves: the next takes its place", false, 2, 2, 2, 4, 2},
           Case{"its own leaves last: the new last", false, 3, 3, 3, 3, 2},
           Case{"every row leaves", false, 1, 0, 3, 0, 0},
       }) {
    SCOPED_TRACE(c.what);
    // Only a removal needs the count, since it can leave the row past the new end; an insertion
    // cannot.
    EXPECT_EQ(c.inserted ? PickerRules::row_after_insertion(c.row, c.first, c.last)
                         : PickerRules::row_after_removal(c.row, c.first, c.last, c.count),
              c.after);
  }
}
