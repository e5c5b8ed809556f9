#pragma once
// What a choice made in one of the window's pickers does: the device picker, the voice
// picker, the language picker and the service picker. Each rule answers with the action to
// take, decided on the window's typed state (indices, row counts, flags); QML then writes the
// matching property, invokes the matching callback and closes the picker. A refused choice
// changes nothing and leaves the picker open.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class PickerRules : public QObject {
  Q_OBJECT

 public:
  enum DeviceChoice : int {
    DeviceRefused = 0,
    MeetingBusSource = 1,  // the Hi-Fi Cable row of the meeting-speaker row
    HeadphoneCapture = 2,  // the headphones row of the meeting-speaker row
    VenueCapture = 3,
    VenueSpeaker = 4,
    Microphone = 5,
    Output = 6,
    Source = 7,
    VenueOutputSpeaker = 8,  // the speaker of an additional venue output
    VenueOutputLanguage = 9  // the target language of an additional venue output
  };
  Q_ENUM(DeviceChoice)

  // SavedVoice: a saved voice listed after the fixed rows, chosen by its id.
  enum VoiceChoice : int {
    VoiceRefused = 0,
    VenueTarget = 1,
    DoubaoOption = 2,
    QwenMode = 3,
    SavedVoice = 4
  };
  Q_ENUM(VoiceChoice)

  enum LanguageChoice : int {
    LanguageRefused = 0,
    RouteLanguage = 1,    // one of the four per-route slots
    VenueLanguage = 2,    // the venue's speech or playback language
    MeetingLanguage = 3,  // one side of the meeting, from the language lists
    Direction = 4,        // the Chinese/English pair flips to the row's direction
    DirectionKept = 5     // the row's direction is already the one in force: just close
  };
  Q_ENUM(LanguageChoice)

  enum ServiceChoice : int { ServiceRefused = 0, VenueService = 1, MeetingService = 2 };
  Q_ENUM(ServiceChoice)

  // The venue's setting lists a picker writes through `venue_setting_selected`.
  enum VenueList : int {
    VenueCaptureList = 0,
    VenueSpeakerList = 1,
    VenueServiceList = 2,
    VenueSpeechLanguageList = 3,
    VenuePlaybackLanguageList = 4,
    VenueTargetList = 5
  };
  Q_ENUM(VenueList)

  // The field codes of `venue_output_changed` (the application's venue choice codes): the
  // speaker or the target language of an additional venue output.
  enum OutputField : int { OutputFieldSpeaker = 1, OutputFieldLanguage = 4 };
  Q_ENUM(OutputField)

  // What opened the device picker (its `kind`): the settings form of the audio devices page,
  // or one of the device rows, beside which the picker then opens. The incoming-audio and
  // meeting-speaker rows choose the meeting's routing rather than one device; the venue's
  // additional outputs list their speakers and target languages in it too.
  enum DeviceRow : int {
    SettingsForm = 0,
    PanelMicrophone = 1,  // the live panel's rows, opened below them
    PanelSpeaker = 2,
    BarMicrophone = 3,  // the control bar's rows, overlapping them from above
    BarSpeaker = 4,
    IncomingAudio = 5,  // the meeting set-up's rows, ending above them
    MeetingSpeaker = 6,
    OutputSpeakerField = 7,  // an additional venue output's fields, ending above them
    OutputLanguageField = 8
  };
  Q_ENUM(DeviceRow)

  explicit PickerRules(QObject* parent = nullptr) : QObject(parent) {}

  struct DeviceState {
    int rows = 0;
    bool anchored = false;  // the dialog beside a device row, not the settings sheet
    int kind = 0;
    bool venue = false;
    bool input = false;
    bool output_row = false;
    bool translating = false;
    bool venue_running = false;
    bool audio_preparing = false;
    bool bus_row_first = false;  // the meeting-speaker list starts with the Hi-Fi Cable row
  };
  static DeviceChoice device(int index, const DeviceState& s);

  // `list` is a VoiceRules::VoiceList.
  static VoiceChoice voice(int index, int rows, int list, bool translating, bool venue_running);

  struct LanguageState {
    int rows = 0;
    bool route = false;
    bool venue = false;
    bool route_lists = false;  // the per-route lists are the meeting's languages
    bool translating = false;
    bool venue_running = false;
    int side_value = -1;  // the row's value on the picker's side, below 0: not on this side
    bool list_mode = false;
    int direction = 0;
  };
  static LanguageChoice language(int index, const LanguageState& s);

  static ServiceChoice service(int index, bool available, bool for_venue, bool translating,
                               bool venue_running, bool signed_in);

  // Where the keyboard's row of an open list goes when the list changes under it, so that it
  // stays on the entry it was on: rows `first` to `last` came in (they stand there now), or
  // left (they stood there), leaving `count` rows. A row that left gives its place to the entry
  // after it, or to the last one when it was last; an empty list keeps row 0.
  static int row_after_insertion(int row, int first, int last);
  static int row_after_removal(int row, int first, int last, int count);

  // Whether the device row of `kind` is one of the live panel's, which the page replaces once a
  // session starts or captions show: a picker opened beside it would be left beside nothing.
  static bool in_live_panel(int kind);

  Q_INVOKABLE int device_choice(int index, int rows, bool anchored, int kind, bool venue,
                                bool input, bool output_row, bool translating, bool venue_running,
                                bool audio_preparing, bool bus_row_first) const {
    return device(index,
                  {rows,
                   anchored,
                   kind,
                   venue,
                   input,
                   output_row,
                   translating,
                   venue_running,
                   audio_preparing,
                   bus_row_first});
  }
  Q_INVOKABLE int voice_choice(int index, int rows, int list, bool translating,
                               bool venue_running) const {
    return voice(index, rows, list, translating, venue_running);
  }
  Q_INVOKABLE int language_choice(int index, int rows, bool route, bool venue, bool route_lists,
                                  bool translating, bool venue_running, int side_value,
                                  bool list_mode, int direction) const {
    return language(index,
                    {rows,
                     route,
                     venue,
                     route_lists,
                     translating,
                     venue_running,
                     side_value,
                     list_mode,
                     direction});
  }
  Q_INVOKABLE int highlight_after_insertion(int row, int first, int last) const {
    return row_after_insertion(row, first, last);
  }
  Q_INVOKABLE int highlight_after_removal(int row, int first, int last, int count) const {
    return row_after_removal(row, first, last, count);
  }
  Q_INVOKABLE bool row_in_live_panel(int kind) const { return in_live_panel(kind); }
  Q_INVOKABLE int service_choice(int index, bool available, bool for_venue, bool translating,
                                 bool venue_running, bool signed_in) const {
    return service(index, available, for_venue, translating, venue_running, signed_in);
  }
};

}  // namespace velsor::ui
